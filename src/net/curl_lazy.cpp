// libcurl is opened on first use (util/lazy_library.hpp): the headless door
// and scripts that make no request start without it and its ~20 libraries.
// Each function the program calls, with curl's own declaration, forwarded.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kCurl = "libcurl.so.4";
}  // namespace

#define VELQUOR_CURL(name) VELQUOR_LAZY(kCurl, name)

extern "C" {

VELQUOR_LAZY_FORWARD(kCurl, curl_global_init, 1)
VELQUOR_LAZY_FORWARD(kCurl, curl_easy_init, 0)
VELQUOR_LAZY_FORWARD(kCurl, curl_easy_cleanup, 1)
VELQUOR_LAZY_LISTED(kCurl, curl_easy_setopt)
VELQUOR_LAZY_LISTED(kCurl, curl_easy_getinfo)
VELQUOR_LAZY_LISTED(kCurl, curl_share_setopt)

// One argument after the option; its type follows from the option's range.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    VELQUOR_CURL(curl_easy_setopt);
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) rc = real(curl, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT) rc = real(curl, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T) rc = real(curl, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB) rc = real(curl, option, va_arg(args, curl_off_t));
    else rc = real(curl, option, va_arg(args, void*));
    va_end(args);
    return rc;
}

// Every query takes a pointer to its answer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    VELQUOR_CURL(curl_easy_getinfo);
    va_list args;
    va_start(args, info);
    void* answer = va_arg(args, void*);
    va_end(args);
    return real(curl, info, answer);
}

VELQUOR_LAZY_FORWARD(kCurl, curl_easy_strerror, 1)
VELQUOR_LAZY_FORWARD(kCurl, curl_free, 1)
VELQUOR_LAZY_FORWARD(kCurl, curl_multi_init, 0)
VELQUOR_LAZY_FORWARD(kCurl, curl_multi_cleanup, 1)
VELQUOR_LAZY_FORWARD(kCurl, curl_multi_add_handle, 2)
VELQUOR_LAZY_FORWARD(kCurl, curl_multi_remove_handle, 2)
VELQUOR_LAZY_FORWARD(kCurl, curl_multi_perform, 2)
VELQUOR_LAZY_FORWARD(kCurl, curl_multi_poll, 5)
VELQUOR_LAZY_FORWARD(kCurl, curl_multi_wakeup, 1)
VELQUOR_LAZY_FORWARD(kCurl, curl_multi_info_read, 2)
VELQUOR_LAZY_FORWARD(kCurl, curl_share_init, 0)
VELQUOR_LAZY_FORWARD(kCurl, curl_share_cleanup, 1)

// What to share is an int, the lock functions function pointers, the user
// data a pointer.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    VELQUOR_CURL(curl_share_setopt);
    va_list args;
    va_start(args, option);
    CURLSHcode rc;
    switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE: rc = real(share, option, va_arg(args, int)); break;
    case CURLSHOPT_LOCKFUNC: rc = real(share, option, va_arg(args, curl_lock_function)); break;
    case CURLSHOPT_UNLOCKFUNC: rc = real(share, option, va_arg(args, curl_unlock_function)); break;
    default: rc = real(share, option, va_arg(args, void*)); break;
    }
    va_end(args);
    return rc;
}

VELQUOR_LAZY_FORWARD(kCurl, curl_slist_append, 2)
VELQUOR_LAZY_FORWARD(kCurl, curl_slist_free_all, 1)

}  // extern "C"
