#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "platform/process.hpp"

namespace velquor::platform {
namespace {

// A session bus is only asked for when one is announced, so a run without a
// desktop never waits for one to be started.
bool session_bus_announced() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus");
}

bool show_over_dbus(const std::filesystem::path& file) {
    if (!session_bus_announced()) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    bool shown = false;
    if (uri) {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        shown = reply != nullptr;
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        g_free(uri);
    }
    g_object_unref(bus);
    return shown;
}

}  // namespace

void show_in_file_manager(const std::filesystem::path& file) {
    if (show_over_dbus(file)) return;
    const std::filesystem::path folder = std::filesystem::is_directory(file) ? file : file.parent_path();
    // Reaped in the background; the app does not wait for it.
    (void)spawn(Command{.program = "xdg-open", .args = {folder.string()}});
}

}  // namespace velquor::platform
