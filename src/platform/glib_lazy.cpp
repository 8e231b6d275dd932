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

void g_clear_error(GError** a0) {
    VELQUOR_LAZY(kGlib, g_clear_error);
    real(a0);
}

void g_error_free(GError* a0) {
    VELQUOR_LAZY(kGlib, g_error_free);
    real(a0);
}

gchar* g_filename_to_uri(const gchar* a0, const gchar* a1, GError** a2) {
    VELQUOR_LAZY(kGlib, g_filename_to_uri);
    return real(a0, a1, a2);
}

void g_free(gpointer a0) {
    VELQUOR_LAZY(kGlib, g_free);
    real(a0);
}

gboolean g_hash_table_insert(GHashTable* a0, gpointer a1, gpointer a2) {
    VELQUOR_LAZY(kGlib, g_hash_table_insert);
    return real(a0, a1, a2);
}

GHashTable* g_hash_table_new(GHashFunc a0, GEqualFunc a1) {
    VELQUOR_LAZY(kGlib, g_hash_table_new);
    return real(a0, a1);
}

void g_hash_table_unref(GHashTable* a0) {
    VELQUOR_LAZY(kGlib, g_hash_table_unref);
    real(a0);
}

void g_list_free_full(GList* a0, GDestroyNotify a1) {
    VELQUOR_LAZY(kGlib, g_list_free_full);
    real(a0, a1);
}

// In parentheses: GLib also defines g_str_equal as a macro.
gboolean(g_str_equal)(gconstpointer a0, gconstpointer a1) {
    VELQUOR_LAZY(kGlib, g_str_equal);
    return real(a0, a1);
}

guint g_str_hash(gconstpointer a0) {
    VELQUOR_LAZY(kGlib, g_str_hash);
    return real(a0);
}

void g_variant_builder_init(GVariantBuilder* a0, const GVariantType* a1) {
    VELQUOR_LAZY(kGlib, g_variant_builder_init);
    real(a0, a1);
}

gboolean g_variant_get_boolean(GVariant* a0) {
    VELQUOR_LAZY(kGlib, g_variant_get_boolean);
    return real(a0);
}

gboolean g_variant_is_of_type(GVariant* a0, const GVariantType* a1) {
    VELQUOR_LAZY(kGlib, g_variant_is_of_type);
    return real(a0, a1);
}

const GVariantType* g_variant_type_checked_(const gchar* a0) {
    VELQUOR_LAZY(kGlib, g_variant_type_checked_);
    return real(a0);
}

void g_variant_unref(GVariant* a0) {
    VELQUOR_LAZY(kGlib, g_variant_unref);
    real(a0);
}

void g_object_unref(gpointer a0) {
    VELQUOR_LAZY(kGobject, g_object_unref);
    real(a0);
}

gulong g_signal_connect_data(gpointer a0, const gchar* a1, GCallback a2, gpointer a3, GClosureNotify a4,
                             GConnectFlags a5) {
    VELQUOR_LAZY(kGobject, g_signal_connect_data);
    return real(a0, a1, a2, a3, a4, a5);
}

GTypeInstance* g_type_check_instance_cast(GTypeInstance* a0, GType a1) {
    VELQUOR_LAZY(kGobject, g_type_check_instance_cast);
    return real(a0, a1);
}

GDBusConnection* g_bus_get_sync(GBusType a0, GCancellable* a1, GError** a2) {
    VELQUOR_LAZY(kGio, g_bus_get_sync);
    return real(a0, a1, a2);
}

GVariant* g_dbus_connection_call_sync(GDBusConnection* a0, const gchar* a1, const gchar* a2, const gchar* a3,
                                      const gchar* a4, GVariant* a5, const GVariantType* a6, GDBusCallFlags a7, gint a8,
                                      GCancellable* a9, GError** a10) {
    VELQUOR_LAZY(kGio, g_dbus_connection_call_sync);
    return real(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
}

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
