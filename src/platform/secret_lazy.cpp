// libsecret is opened on first use (util/lazy_library.hpp), with the GLib
// stubs beside it (glib_lazy.cpp).
#include <libsecret/secret.h>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kSecret = "libsecret-1.so.0";
}  // namespace

extern "C" {

gboolean secret_collection_get_locked(SecretCollection* a0) {
    VELQUOR_LAZY(kSecret, secret_collection_get_locked);
    return real(a0);
}

GType secret_collection_get_type(void) {
    VELQUOR_LAZY(kSecret, secret_collection_get_type);
    return real();
}

gboolean secret_item_get_locked(SecretItem* a0) {
    VELQUOR_LAZY(kSecret, secret_item_get_locked);
    return real(a0);
}

SecretValue* secret_item_get_secret(SecretItem* a0) {
    VELQUOR_LAZY(kSecret, secret_item_get_secret);
    return real(a0);
}

GType secret_item_get_type(void) {
    VELQUOR_LAZY(kSecret, secret_item_get_type);
    return real();
}

GList* secret_service_get_collections(SecretService* a0) {
    VELQUOR_LAZY(kSecret, secret_service_get_collections);
    return real(a0);
}

GType secret_service_get_type(void) {
    VELQUOR_LAZY(kSecret, secret_service_get_type);
    return real();
}

SecretService* secret_service_open_sync(GType a0, const gchar* a1, SecretServiceFlags a2, GCancellable* a3,
                                        GError** a4) {
    VELQUOR_LAZY(kSecret, secret_service_open_sync);
    return real(a0, a1, a2, a3, a4);
}

GList* secret_service_search_sync(SecretService* a0, const SecretSchema* a1, GHashTable* a2, SecretSearchFlags a3,
                                  GCancellable* a4, GError** a5) {
    VELQUOR_LAZY(kSecret, secret_service_search_sync);
    return real(a0, a1, a2, a3, a4, a5);
}

gboolean secret_service_store_sync(SecretService* a0, const SecretSchema* a1, GHashTable* a2, const gchar* a3,
                                   const gchar* a4, SecretValue* a5, GCancellable* a6, GError** a7) {
    VELQUOR_LAZY(kSecret, secret_service_store_sync);
    return real(a0, a1, a2, a3, a4, a5, a6, a7);
}

const gchar* secret_value_get(SecretValue* a0, gsize* a1) {
    VELQUOR_LAZY(kSecret, secret_value_get);
    return real(a0, a1);
}

SecretValue* secret_value_new(const gchar* a0, gssize a1, const gchar* a2) {
    VELQUOR_LAZY(kSecret, secret_value_new);
    return real(a0, a1, a2);
}

void secret_value_unref(gpointer a0) {
    VELQUOR_LAZY(kSecret, secret_value_unref);
    real(a0);
}

}  // extern "C"
