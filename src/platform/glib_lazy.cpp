// GLib, GObject and GIO are opened on first use (util/lazy_library.hpp):
// the key store, the file manager and the tray probe need them, the headless
// start does not. GTK in the window module links them as usual and finds the
// same copies. Each function the program calls, forwarded; the variadic
// ones through their va_list forms, as GLib itself implements them.
#include <gio/gio.h>

#include <cstdarg>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kGlib = "libglib-2.0.so.0";
constexpr const char* kGobject = "libgobject-2.0.so.0";
constexpr const char* kGio = "libgio-2.0.so.0";
}  // namespace

extern "C" {

VELQUOR_LAZY_FORWARD(kGlib, g_clear_error, 1)
VELQUOR_LAZY_FORWARD(kGlib, g_error_free, 1)
VELQUOR_LAZY_FORWARD(kGlib, g_filename_to_uri, 3)
VELQUOR_LAZY_FORWARD(kGlib, g_free, 1)
VELQUOR_LAZY_FORWARD(kGlib, g_hash_table_insert, 3)
VELQUOR_LAZY_FORWARD(kGlib, g_hash_table_new, 2)
VELQUOR_LAZY_FORWARD(kGlib, g_hash_table_unref, 1)
VELQUOR_LAZY_FORWARD(kGlib, g_list_free_full, 2)
VELQUOR_LAZY_FORWARD(kGlib, g_str_equal, 2)  // also a macro of GLib's: the forwarder's name is in parentheses
VELQUOR_LAZY_FORWARD(kGlib, g_str_hash, 1)
VELQUOR_LAZY_FORWARD(kGlib, g_variant_builder_init, 2)
VELQUOR_LAZY_FORWARD(kGlib, g_variant_get_boolean, 1)
VELQUOR_LAZY_FORWARD(kGlib, g_variant_is_of_type, 2)
VELQUOR_LAZY_FORWARD(kGlib, g_variant_type_checked_, 1)
VELQUOR_LAZY_FORWARD(kGlib, g_variant_unref, 1)
VELQUOR_LAZY_FORWARD(kGobject, g_object_unref, 1)
VELQUOR_LAZY_FORWARD(kGobject, g_signal_connect_data, 6)
VELQUOR_LAZY_FORWARD(kGobject, g_type_check_instance_cast, 2)
VELQUOR_LAZY_FORWARD(kGio, g_bus_get_sync, 3)
VELQUOR_LAZY_FORWARD(kGio, g_dbus_connection_call_sync, 11)
VELQUOR_LAZY_LISTED(kGlib, g_variant_new_va)
VELQUOR_LAZY_LISTED(kGlib, g_variant_get_va)
VELQUOR_LAZY_LISTED(kGlib, g_variant_builder_add_value)

GVariant* g_variant_new(const gchar* format_string, ...) {
    VELQUOR_LAZY(kGlib, g_variant_new_va);
    va_list args;
    va_start(args, format_string);
    GVariant* value = real(format_string, nullptr, &args);
    va_end(args);
    return value;
}

void g_variant_get(GVariant* value, const gchar* format_string, ...) {
    VELQUOR_LAZY(kGlib, g_variant_get_va);
    va_list args;
    va_start(args, format_string);
    real(value, format_string, nullptr, &args);
    va_end(args);
}

void g_variant_builder_add(GVariantBuilder* builder, const gchar* format_string, ...) {
    static auto* const new_va = velquor::lazy_function<decltype(g_variant_new_va)>(kGlib, "g_variant_new_va");
    static auto* const add_value =
        velquor::lazy_function<decltype(g_variant_builder_add_value)>(kGlib, "g_variant_builder_add_value");
    va_list args;
    va_start(args, format_string);
    GVariant* value = new_va(format_string, nullptr, &args);
    va_end(args);
    add_value(builder, value);
}

}  // extern "C"
