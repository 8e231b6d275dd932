/*
 * Waits for a tray icon to register with the desktop and, when it does not, registers it over
 * D-Bus. Two things drive it: the indicator's "connection-changed" signal, which ends the wait
 * with success, and a timer, which starts a try or gives up. A try is a chain of asynchronous
 * calls: on_item_answer checks the icon's object, then on_register_answer takes the watcher's
 * reply. Whichever way it ends, finish reports through `done` once. The state is shared, so that
 * answers arriving late can tell whether anyone still waits.
 */
#include "shell/gtk/tray_registration.hpp"

#include <gio/gio.h>

#include <chrono>
#include <string_view>

#include "util/log/log.hpp"

namespace velquor::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "app_lib::shell::tray";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Where the library puts an icon's object: its id with every character but
// letters and digits made '_'. Only an object there that answers with this
// icon's id is registered.
std::string item_path(const std::string& id) {
    // For example, the id "main-tray.1" gives "/org/ayatana/NotificationItem/main_tray_1".
    // Different ids can give the same path, which is why the object's id is compared before it is
    // registered.
    std::string clean = id;
    for (char& ch : clean)
        if (!g_ascii_isalnum(ch)) ch = '_';
    return "/org/ayatana/NotificationItem/" + clean;
}

// Takes over the error and frees it; a null error gives a general text.
std::string take_message(GError* error) {
    std::string text = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

// Everything one registration needs, on the main thread. `self` lets static callbacks, which get a
// bare pointer, take a shared hold for as long as they run. A non-null `done` means that the
// outcome is still open.
struct TrayRegistration::State {
    std::weak_ptr<State> self;
    AppIndicator* indicator = nullptr;
    std::string id;
    std::string path;
    plugins::TrayRegisterLimits limits;
    std::function<void(plugins::TrayRegistered)> done;

    GDBusConnection* bus = nullptr;
    GCancellable* cancel = g_cancellable_new();
    guint timer = 0;
    gulong handler = 0;
    unsigned repairs_made = 0;
    std::string last_failure;

    // The connection is released last, after the calls that use it have been told to stop.
    ~State() {
        stop();
        g_cancellable_cancel(cancel);
        g_object_unref(cancel);
        if (bus) g_object_unref(bus);
    }

    // Can be called repeatedly: zero stands for no timer and no handler, and both are reset here.
    // The indicator must still exist if the handler is connected.
    void stop() {
        if (timer) g_source_remove(timer);
        timer = 0;
        if (handler) g_signal_handler_disconnect(indicator, handler);
        handler = 0;
    }

    // `done` may drop the icon and with it this state: the caller holds it.
    void finish(bool registered, std::string why) {
        if (!done) return;
        stop();
        // Moved out and cleared before the call, so that anything `done` sets off finds the
        // outcome already reported and returns at the check above.
        auto report = std::move(done);
        done = nullptr;
        report(plugins::TrayRegistered{registered, std::move(why)});
    }

    int wait_ms() const { return static_cast<int>(limits.wait.count()); }

    // Watched from the moment the icon is made, so that the library's own
    // registration is never missed.
    void start() {
        handler = g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_connection_changed), this);
        timer = g_timeout_add(static_cast<guint>(wait_ms()), on_wait_over, this);
    }

    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
        auto* state = static_cast<State*>(data);
        // finish may run code that drops the last owner; this hold keeps the state until the
        // callback returns.
        auto keep = state->self.lock();
        if (connected) state->finish(true, {});
    }

    static gboolean on_wait_over(gpointer data) {
        auto* state = static_cast<State*>(data);
        auto keep = state->self.lock();
        // The source ends when this returns, so its number is forgotten first. wait_over may then
        // store that of a new timer.
        state->timer = 0;
        state->wait_over();
        return G_SOURCE_REMOVE;
    }

    // Makes one more try, or gives up when the tries are used. With a wait of 2000 ms and 3
    // repairs, tries start at about 2, 4 and 6 seconds and the failure is reported at about 8.
    // With no repairs it is reported after the first wait.
    void wait_over() {
        if (repairs_made >= limits.repairs) {
            finish(false, "not registered after " + std::to_string(repairs_made) + " tries of the app's own (" +
                              (last_failure.empty() ? "none was made" : last_failure) + ")");
            return;
        }
        // Counted before the bus is opened, so a try without a session bus uses up one of the
        // allowed number.
        ++repairs_made;
        if (!bus) {
            GError* error = nullptr;
            bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!bus) last_failure = "no session bus: " + take_message(error);
        }
        // Formatted here: the window module takes no formatting library of its own.
        log::warn(kLogTarget, "[tray] the icon `" + id + "` has not registered with the desktop's tray within " +
                                  std::to_string(limits.wait.count()) + " ms; registering it from the app (try " +
                                  std::to_string(repairs_made) + " of " + std::to_string(limits.repairs) + ")");
        // Armed before the calls go out and even without a bus: the failure paths below only note
        // their reason and rely on this timer for the next step.
        timer = g_timeout_add(static_cast<guint>(wait_ms()), on_wait_over, this);
        if (!bus) return;
        // First the icon's own object, as the tray will read it.
        g_dbus_connection_call(bus, g_dbus_connection_get_unique_name(bus), path.c_str(),
                               "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItemInterface, "Id"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, wait_ms(), cancel, on_item_answer,
                               new std::weak_ptr<State>(self));
    }

    // Each call carries a weak pointer on the heap. This frees it and gives the state, or null if
    // it is gone, so every answer must pass through here exactly once.
    static std::shared_ptr<State> claim(gpointer data) {
        std::unique_ptr<std::weak_ptr<State>> box(static_cast<std::weak_ptr<State>*>(data));
        return box->lock();
    }

    static void on_item_answer(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto state = claim(data);
        // Cancelled calls are answered too. With no one waiting, the results still have to be
        // released.
        if (!state || !state->done) {
            if (answer) g_variant_unref(answer);
            if (error) g_error_free(error);
            return;
        }
        if (!answer) {
            state->last_failure = "the icon is not on the session bus: " + take_message(error);
            return;
        }
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        // The answer is a variant of whatever type the object chose, so its type is checked before
        // it is read as a string.
        const bool ours = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
                          state->id == g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(answer);
        if (!ours) {
            state->last_failure = "another item answers at " + state->path;
            return;
        }
        // The path alone is sent, and the watcher finds the icon by the sender's connection. With
        // no auto-start, a missing watcher is an error here and is not launched by the bus.
        g_dbus_connection_call(state->bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", state->path.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, state->wait_ms(), state->cancel, on_register_answer,
                               new std::weak_ptr<State>(state));
    }

    static void on_register_answer(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto state = claim(data);
        if (answer) g_variant_unref(answer);
        if (!state || !state->done) {
            if (error) g_error_free(error);
            return;
        }
        // Only the reason is kept, for the final report; a later failure replaces it.
        if (!answer) {
            state->last_failure = "the desktop's tray refused it: " + take_message(error);
            return;
        }
        log::info(kLogTarget, "[tray] the icon `" + state->id + "` registered with the desktop's tray on the app's try " +
                                  std::to_string(state->repairs_made));
        state->finish(true, {});
    }
};

TrayRegistration::TrayRegistration(AppIndicator* indicator, std::string id, const plugins::TrayRegisterLimits& limits,
                                   std::function<void(plugins::TrayRegistered)> done)
    : state_(std::make_shared<State>()) {
    state_->self = state_;
    state_->indicator = indicator;
    // Made before the id is moved away on the next line.
    state_->path = item_path(id);
    state_->id = std::move(id);
    state_->limits = limits;
    state_->done = std::move(done);
    state_->start();
}

TrayRegistration::~TrayRegistration() {
    // A callback under way holds the state; it finds `done` gone.
    state_->done = nullptr;
    // Done now and not left to the state's destructor: a callback may keep the state past the
    // indicator, and the handler has to be disconnected while the indicator exists.
    state_->stop();
    g_cancellable_cancel(state_->cancel);
}

}  // namespace velquor::shell::gtk
