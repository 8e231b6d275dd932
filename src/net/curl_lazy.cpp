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

CURLcode curl_global_init(long flags) {
    VELQUOR_CURL(curl_global_init);
    return real(flags);
}

CURL* curl_easy_init(void) {
    VELQUOR_CURL(curl_easy_init);
    return real();
}

void curl_easy_cleanup(CURL* curl) {
    VELQUOR_CURL(curl_easy_cleanup);
    real(curl);
}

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

const char* curl_easy_strerror(CURLcode code) {
    VELQUOR_CURL(curl_easy_strerror);
    return real(code);
}

void curl_free(void* p) {
    VELQUOR_CURL(curl_free);
    real(p);
}

CURLM* curl_multi_init(void) {
    VELQUOR_CURL(curl_multi_init);
    return real();
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    VELQUOR_CURL(curl_multi_cleanup);
    return real(multi);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    VELQUOR_CURL(curl_multi_add_handle);
    return real(multi, curl);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    VELQUOR_CURL(curl_multi_remove_handle);
    return real(multi, curl);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    VELQUOR_CURL(curl_multi_perform);
    return real(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
    VELQUOR_CURL(curl_multi_poll);
    return real(multi, extra_fds, extra_nfds, timeout_ms, ret);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    VELQUOR_CURL(curl_multi_wakeup);
    return real(multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
    VELQUOR_CURL(curl_multi_info_read);
    return real(multi, msgs_in_queue);
}

CURLSH* curl_share_init(void) {
    VELQUOR_CURL(curl_share_init);
    return real();
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    VELQUOR_CURL(curl_share_cleanup);
    return real(share);
}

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

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
    VELQUOR_CURL(curl_slist_append);
    return real(list, data);
}

void curl_slist_free_all(struct curl_slist* list) {
    VELQUOR_CURL(curl_slist_free_all);
    real(list);
}

}  // extern "C"
