/*
 * Opens and closes extra web view windows by label, and tells an optional watcher when one has
 * loaded, changed its title or gone. Calls may come from any thread and are posted to the main
 * thread: open waits there for its result, close does not. A window enters windows_ when it is
 * built and leaves it only in its destroy signal, so it makes no difference who closed it. Posted
 * work and signal handlers hold the object weakly and do nothing for it once it has gone.
 */
#include "shell/gtk/helper_windows_gtk.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/main_thread.hpp"
#include "util/error.hpp"

namespace velquor::shell::gtk {
namespace {

constexpr auto kMainThreadWait = std::chrono::seconds(5);
// The shell's default window size; the page lays out at it even unseen.
constexpr int kWidth = 800;
constexpr int kHeight = 600;

class GtkHelperWindows : public HelperWindows, public std::enable_shared_from_this<GtkHelperWindows> {
public:
    GtkHelperWindows(WebKitWebContext* context, HelperWindowWatch watch)
        : context_(context), watch_(std::move(watch)) {}

    void open(const std::string& label, const std::string& url, bool visible) override {
        // Shared with the posted work, which may still set the result after open() has stopped
        // waiting and returned.
        auto result = std::make_shared<std::promise<std::string>>();
        std::future<std::string> done = result->get_future();
        std::weak_ptr<GtkHelperWindows> self = weak_from_this();
        post_to_main([self, label, url, visible, result] {
            auto me = self.lock();
            if (!me) return result->set_value("the app is closing");
            result->set_value(me->open_on_main(label, url, visible));
        });
        // On the main thread post_to_main has run the work already, so this returns at once.
        // Elsewhere it blocks until the main loop gets to the work, or until the time is up, as
        // when the loop has ended.
        if (done.wait_for(kMainThreadWait) != std::future_status::ready)
            throw Error("the window system did not answer");
        if (std::string failure = done.get(); !failure.empty()) throw Error(failure);
    }

    // Only asks for the close: GTK delivers the request from the main loop, and the label stays
    // taken until the destroy signal. A label that is not open is ignored.
    void close(const std::string& label) override {
        std::weak_ptr<GtkHelperWindows> self = weak_from_this();
        post_to_main([self, label] {
            auto me = self.lock();
            if (!me) return;
            if (auto it = me->windows_.find(label); it != me->windows_.end()) gtk_window_close(it->second);
        });
    }

private:
    // What a signal handler gets in place of `this`. Each connection has its own Key, which
    // free_key deletes when the connection goes, so a window may outlive the object.
    struct Key {
        std::weak_ptr<GtkHelperWindows> owner;
        std::string label;
    };
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* key = static_cast<Key*>(data);
        auto me = key->owner.lock();
        if (!me) return;
        // Erased before the watcher hears of it, so the watcher can open the same label again from
        // inside the call.
        me->windows_.erase(key->label);
        if (me->watch_.gone) me->watch_.gone(key->label);
    }
    static void free_key(gpointer data, GClosure*) { delete static_cast<Key*>(data); }

    // Watched only: once the page has loaded, a picture of the whole
    // document for the watcher.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        // The signal comes for each stage of a load; only at the last is the document there to be
        // pictured.
        if (event != WEBKIT_LOAD_FINISHED) return;
        const auto* key = static_cast<const Key*>(data);
        // The picture arrives later, when the view's connection and its Key may be gone, so the
        // request takes a copy, which on_snapshot owns and deletes.
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     on_snapshot, new Key(*key));
    }
    static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Key> key(static_cast<Key*>(data));
        WebKitWebView* view = WEBKIT_WEB_VIEW(source);
        std::string png;
        // With no picture `png` stays empty, and the watcher is called all the same, so it still
        // learns that the load has ended.
        if (cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(view, result, nullptr)) {
            cairo_surface_write_to_png_stream(
                picture,
                [](void* out, const unsigned char* bytes, unsigned int size) {
                    // Cairo hands the PNG over in pieces, so each is added to the end.
                    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), size);
                    return CAIRO_STATUS_SUCCESS;
                },
                &png);
            cairo_surface_destroy(picture);
        }
        auto me = key->owner.lock();
        if (!me || !me->watch_.loaded) return;
        me->watch_.loaded(key->label, std::move(png));
    }
    static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
        const auto* key = static_cast<const Key*>(data);
        auto me = key->owner.lock();
        if (!me || !me->watch_.titled) return;
        const char* title = webkit_web_view_get_title(view);
        me->watch_.titled(key->label, title ? title : "");
    }

    // "" when opened, else why not. Main thread only, as is windows_.
    std::string open_on_main(const std::string& label, const std::string& url, bool visible) {
        // "main" is never put into windows_, so it has to be refused by name.
        if (label == "main" || windows_.count(label)) return "a window labelled " + label + " already exists";
        GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        // A view of its own, without the main window's content manager: no
        // channel to the app's commands.
        GtkWidget* view = webkit_web_view_new_with_context(context_);
        gtk_container_add(GTK_CONTAINER(window), view);
        windows_[label] = window;
        g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new Key{weak_from_this(), label}, free_key,
                              GConnectFlags(0));
        if (watch_.loaded)
            g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new Key{weak_from_this(), label},
                                  free_key, GConnectFlags(0));
        if (watch_.titled)
            g_signal_connect_data(view, "notify::title", G_CALLBACK(on_title), new Key{weak_from_this(), label},
                                  free_key, GConnectFlags(0));
        // Starts only after the handlers are connected, so they miss no stage of the load and no
        // title.
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
        gtk_window_set_default_size(window, kWidth, kHeight);
        gtk_widget_show(view);
        if (visible) {
            gtk_widget_show(GTK_WIDGET(window));
        } else {
            // Realized but never mapped: sized like a shown window, and with a
            // window of the window system for the ordinary close request,
            // which GTK ignores on a window that never had one.
            gtk_widget_realize(GTK_WIDGET(window));
        }
        return {};
    }

    // Borrowed: no reference is taken here.
    WebKitWebContext* const context_;
    const HelperWindowWatch watch_;
    // GTK owns the windows. A pointer here stays good because on_destroy takes it out as its
    // window goes.
    std::map<std::string, GtkWindow*> windows_;
};

}  // namespace

// The object must be held by a shared_ptr from the start: otherwise weak_from_this() would be
// empty, and all posted work would take the object for gone.
std::shared_ptr<HelperWindows> make_helper_windows(WebKitWebContext* context, HelperWindowWatch watch) {
    return std::make_shared<GtkHelperWindows>(context, std::move(watch));
}

}  // namespace velquor::shell::gtk
