// libsecret is opened on first use (util/lazy_library.hpp), with the GLib
// stubs beside it (glib_lazy.cpp).
#include <libsecret/secret.h>

#include "util/lazy_library.hpp"

namespace {
// The name carries the ABI version, as the runtime library's file does; the bare .so name usually
// comes only with development files.
constexpr const char* kSecret = "libsecret-1.so.0";
}  // namespace

extern "C" {

// The last argument equals the function's parameter count in secret.h: five for
// secret_service_open_sync, none for the get_type functions.
VELQUOR_LAZY_FORWARD(kSecret, secret_collection_get_locked, 1)
VELQUOR_LAZY_FORWARD(kSecret, secret_collection_get_type, 0)
VELQUOR_LAZY_FORWARD(kSecret, secret_item_get_locked, 1)
VELQUOR_LAZY_FORWARD(kSecret, secret_item_get_secret, 1)
VELQUOR_LAZY_FORWARD(kSecret, secret_item_get_type, 0)
VELQUOR_LAZY_FORWARD(kSecret, secret_service_get_collections, 1)
VELQUOR_LAZY_FORWARD(kSecret, secret_service_get_type, 0)
VELQUOR_LAZY_FORWARD(kSecret, secret_service_open_sync, 5)
VELQUOR_LAZY_FORWARD(kSecret, secret_service_search_sync, 6)
VELQUOR_LAZY_FORWARD(kSecret, secret_service_store_sync, 8)
VELQUOR_LAZY_FORWARD(kSecret, secret_value_get, 2)
VELQUOR_LAZY_FORWARD(kSecret, secret_value_new, 3)
VELQUOR_LAZY_FORWARD(kSecret, secret_value_unref, 1)

}  // extern "C"
