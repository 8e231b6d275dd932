/*
 * Owns the main window and drives the program's run. The constructor ties the schemes, plug-ins,
 * window, web view and command channel to one Impl, whose address the GTK and GLib callbacks get
 * as their data. run() starts the loop, which does the set-up and then loads the page. Closing the
 * window, a quit signal and a restart all go through request_exit, which stops the loop; the
 * destructor then takes the parts down in a fixed order.
 */
#include "shell/gtk/window_door.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "shell/gtk/command_channel.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/menu_view_gtk.hpp"
#include "shell/gtk/tray_view_gtk.hpp"
#include "shell/gtk/scheme_bridge.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/window_commands.hpp"
#include "shell/gtk/window_events_target.hpp"
#include "shell/gtk/window_ref.hpp"
#include "shell/plugins/menu_plugin.hpp"
#include "shell/plugins/tray_plugin.hpp"
#include "util/error.hpp"

namespace velquor::shell::gtk {

struct WindowDoor::Impl {
    WindowDoor* door = nullptr;
    WindowDoorParts parts;
    std::vector<std::unique_ptr<CustomScheme>> schemes;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WindowRef ref;
    CommandChannel channel;
    std::unique_ptr<GtkMenuView> menus;
    std::unique_ptr<GtkTrayView> trays;
    guint watch_source = 0;
    int exit_code = 0;
    bool exiting = false;
    bool restart = false;
    // While this is false neither ExitRequested nor Exit is reported.
    bool setup_ran = false;
    // When the page was last loaded again after its web process ended.
    std::optional<std::chrono::steady_clock::time_point> reloaded_at;

    const AppHandle& app() const { return parts.dispatcher->app(); }
    std::string start_address() const { return parts.app_origin + "/" + parts.window.url; }
};

namespace {

using Impl = WindowDoor::Impl;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->door->request_exit(0);
    return TRUE;  // the window goes when the loop has ended
}

// No helper windows: a page that opens one gets nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Links that want a new window are dropped here; FALSE leaves the other decisions to WebKit's
// default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A new page keeps none of the last page's listeners.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // The listeners go at COMMITTED because clearing them at FINISHED would drop those the new
    // page registered while it loaded. FINISHED also follows a failed load, so on_page_loaded is
    // called then too.
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) impl->parts.listeners->clear();
    if (event == WEBKIT_LOAD_FINISHED && impl->parts.on_page_loaded) impl->parts.on_page_loaded();
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "ran out of memory";
        default: return "was ended";
    }
}

// A page whose process ends again this soon after it was loaded again is
// not loaded a third time: a page that cannot live here would be reloaded
// without end. The window shows what happened and a way back instead.
constexpr std::chrono::seconds kReloadSpacing{60};

std::string ended_page(const std::string& start, const char* what) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Velquor</title></head>"
           "<body style=\"font-family:sans-serif;margin:3em\"><h1>The page stopped</h1>"
           "<p>The window's page " + std::string(what) + " twice in a short time, so it was not loaded again.</p>"
           "<p><a href=\"" + start + "\">Load the page again</a></p></body></html>";
}

// The page's web process has ended (a crash, the kernel's out-of-memory
// killer, a kill): the window would keep its last frame and take nothing
// more. WebKit answers every script still on its way to that page, with an
// error, so the producers' flows are free again at once. The page is loaded
// again in a new process, its listeners gone as on any reload, and the
// learner's sessions go on as they do across a reload.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->parts.listeners->clear();
    if (impl->exiting) return;
    const auto now = std::chrono::steady_clock::now();
    // Ends at 0 s and 75 s both load the page again, and 75 s becomes the new mark; ends at 0 s
    // and 40 s show the notice at 40 s. The steady clock keeps changes of the system time out of
    // this.
    if (impl->reloaded_at && now - *impl->reloaded_at < kReloadSpacing) {
        std::fprintf(stderr, "velquor: the page's web process %s again soon after it was loaded again; showing what happened\n",
                     termination_text(reason));
        // Forgetting the mark gives the link on the notice a fresh start: if that page's process
        // ends as well, the page is loaded again once before the notice can return.
        impl->reloaded_at.reset();
        webkit_web_view_load_html(view, ended_page(impl->start_address(), termination_text(reason)).c_str(),
                                  impl->start_address().c_str());
        return;
    }
    std::fprintf(stderr, "velquor: the page's web process %s; loading the page again\n", termination_text(reason));
    impl->reloaded_at = now;
    webkit_web_view_load_uri(view, impl->start_address().c_str());
}

// An exception must not pass through GLib's C frames, so it is logged and the watch goes on. The
// callback has to read what is waiting, because a descriptor that is still readable wakes the loop
// again at once.
gboolean on_watch(gint, GIOCondition, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    try {
        if (impl->parts.on_watch_readable) impl->parts.on_watch_readable();
    } catch (...) {
        std::fprintf(stderr, "velquor: %s\n", describe(std::current_exception()).c_str());
    }
    return G_SOURCE_CONTINUE;
}

// The desktop's way of asking a program to end (log-out, a terminal's
// Ctrl+C): the same orderly exit as closing the window.
gboolean on_quit_signal(gpointer data) {
    // GLib calls this from the loop, not inside the signal handler, so GTK may be used here. The
    // source is kept because run() removes it by its id.
    static_cast<Impl*>(data)->door->request_exit(0);
    return G_SOURCE_CONTINUE;
}

gboolean run_setup(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    try {
        if (impl->parts.setup) impl->parts.setup(impl->app());
    } catch (...) {
        std::fprintf(stderr, "velquor: set-up failed: %s\n", describe(std::current_exception()).c_str());
        // With setup_ran still false, run() reports no Exit and just returns this status.
        impl->exit_code = 1;
        impl->exiting = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    impl->setup_ran = true;
    if (impl->parts.on_run_event) impl->parts.on_run_event(impl->app(), RunEvent::Ready);
    // Set-up or the Ready handler may already have asked for an exit; the page is not loaded then.
    if (!impl->exiting) webkit_web_view_load_uri(impl->ref.view, impl->start_address().c_str());
    return G_SOURCE_REMOVE;
}

void require_label(const Impl& impl, std::string_view label) {
    if (!impl.ref.open() || label != impl.ref.config.label)
        throw Error("window not found: " + std::string(label));
}

}  // namespace

bool WindowDoor::open_display() { return gtk_init_check(nullptr, nullptr); }

void WindowDoor::post(std::function<void()> work) { post_to_main(std::move(work)); }

WindowDoor::WindowDoor(WindowDoorParts parts) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.door = this;
    d.parts = std::move(parts);
    if (!d.parts.dispatcher || !d.parts.plugins || !d.parts.events || !d.parts.listeners || !d.parts.resources)
        throw Error("the window door needs its dispatcher, plug-ins, event sink, listeners and resources");

    for (auto& s : d.parts.schemes) d.schemes.push_back(std::make_unique<CustomScheme>(std::move(s)));
    d.parts.schemes.clear();
    d.context = make_web_context(d.parts.web_data_dir);
    // Done before the web view is made, so its first load already finds the schemes.
    register_schemes(d.context, d.schemes);

    d.ref.config = d.parts.window;
    // The commands get the address of `ref` before it has a window. That works because they read
    // it when they are called, and it is filled in below.
    d.parts.plugins->add(window_commands(&d.ref));
    d.parts.plugins->add(webview_commands(&d.ref));

    d.content = webkit_user_content_manager_new();
    MainWindow w = make_main_window(d.parts.window, d.parts.icon, d.context, d.content);
    d.ref.window = w.window;
    d.ref.view = w.view;
    d.ref.column = w.column;
    // The menus take the filled-in `ref` and the trays take the menus, which fixes this order.
    d.menus = std::make_unique<GtkMenuView>(d.app(), &d.ref, this);
    d.parts.plugins->add(plugins::menu_plugin(d.parts.resources, d.menus.get()));
    d.trays = std::make_unique<GtkTrayView>(d.menus.get());
    d.parts.plugins->add(plugins::tray_plugin(d.parts.resources, d.trays.get()));
    d.channel = CommandChannel{d.parts.dispatcher, d.parts.plugins, d.parts.window.label, w.view,
                               std::make_shared<std::function<void()>>(std::move(d.parts.on_first_answer))};
    // Comes after the plug-ins above were added, so that scripts() is asked with all of them in
    // the host.
    install_command_channel(d.content, &d.channel, d.parts.plugins->scripts(), d.parts.app_origin);

    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &d);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), &d);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &d);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &d);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &d);

    auto& target = *d.parts.events->target();
    // `view` is set before `open`, so a sender that finds the target open has a view behind it.
    // Until then emitting an event throws.
    target.view = w.view;
    target.open = true;

    if (d.parts.watch_fd >= 0)
        d.watch_source = g_unix_fd_add(d.parts.watch_fd, G_IO_IN, on_watch, &d);

    if (d.parts.window.visible) gtk_widget_show_all(GTK_WIDGET(w.window));
}

WindowDoor::~WindowDoor() {
    Impl& d = *impl_;
    // The watch and the event senders are cut off before anything they use goes. Events emitted
    // after this throw, and scripts already queued for the main loop find the target closed and
    // are dropped.
    if (d.watch_source) g_source_remove(d.watch_source);
    auto& target = *d.parts.events->target();
    target.open = false;
    target.view = nullptr;
    // The trays hold a plain pointer to the menus, so they go first; both go while `ref` still
    // names the window.
    d.trays.reset();
    d.menus.reset();
    if (d.ref.window) gtk_widget_destroy(GTK_WIDGET(d.ref.window));
    d.ref.window = nullptr;
    d.ref.view = nullptr;
    if (d.content) g_object_unref(d.content);
    if (d.context) g_object_unref(d.context);  // helper views may keep it a while; the loop has ended
}

int WindowDoor::run() {
    Impl& d = *impl_;
    // Queued here but run by the loop, so set-up can already end the run through request_exit. The
    // high priority puts it ahead of ordinary events.
    g_idle_add_full(G_PRIORITY_HIGH, run_setup, &d, nullptr);
    guint signals[] = {g_unix_signal_add(SIGTERM, on_quit_signal, &d), g_unix_signal_add(SIGINT, on_quit_signal, &d),
                       g_unix_signal_add(SIGHUP, on_quit_signal, &d)};
    gtk_main();
    for (guint source : signals) g_source_remove(source);
    if (d.setup_ran && d.parts.on_run_event) d.parts.on_run_event(d.app(), RunEvent::Exit);
    return d.exit_code;
}

bool WindowDoor::restart_requested() const noexcept { return impl_->restart; }

WebKitWebContext* WindowDoor::web_context() const noexcept { return impl_->context; }

int WindowDoor::exit_code() const noexcept { return impl_->exit_code; }

bool WindowDoor::has_window(std::string_view label) const {
    return impl_->ref.open() && label == impl_->ref.config.label;
}

void WindowDoor::unminimize(std::string_view label) {
    require_label(*impl_, label);
    gtk_window_deiconify(impl_->ref.window);
}

void WindowDoor::set_focus(std::string_view label) {
    require_label(*impl_, label);
    gtk_window_present(impl_->ref.window);
}

void WindowDoor::request_exit(int code) {
    Impl& d = *impl_;
    // The first exit wins: request_exit(3) followed by request_exit(0) ends with 3. The flag is
    // set before ExitRequested goes out, so a handler that asks for an exit again returns here
    // instead of recursing.
    if (d.exiting) return;
    d.exiting = true;
    d.exit_code = code;
    if (d.setup_ran && d.parts.on_run_event) d.parts.on_run_event(d.app(), RunEvent::ExitRequested);
    // Hiding takes the window off the screen at once; it is destroyed later, in the destructor.
    if (d.ref.window) gtk_widget_hide(GTK_WIDGET(d.ref.window));
    gtk_main_quit();
}

void WindowDoor::request_restart() {
    // Set first, so an ExitRequested handler can already see it. If an exit is under way, the run
    // keeps its earlier status but is still marked for a restart.
    impl_->restart = true;
    request_exit(0);
}

}  // namespace velquor::shell::gtk
