/*
 * Asks the session bus's watcher whether a tray host is registered, and turns each way of not
 * getting a yes into an Error with its own reason. The calls block the calling thread.
 */
#include "shell/plugins/tray_host.hpp"

#include <gio/gio.h>

#include <string>

#include "util/error.hpp"

namespace velquor::shell::plugins {
namespace {

constexpr int kTimeoutMs = 2000;

[[noreturn]] void no_tray(const std::string& why) { throw Error("no system tray: " + why); }

// Takes over the error and frees it, so it may be used once per error.
std::string take_message(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

void require_tray_host() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) no_tray("no session bus (" + take_message(error) + ")");
    // Without auto-start the question does not launch a watcher; an absent one is an error reply.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    // Released before the answer is looked at, because no_tray throws and would skip it.
    g_object_unref(bus);
    if (!answer) no_tray("no StatusNotifierWatcher on the session bus (" + take_message(error) + ")");
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    // The property's type is the watcher's choice, so it is tested before the boolean is read;
    // another type counts as not registered.
    const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(answer);
    if (!registered) no_tray("no StatusNotifierItem host is registered with the session bus's watcher");
}

}  // namespace velquor::shell::plugins
