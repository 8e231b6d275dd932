/*
 * Sets libcurl up once and builds a share handle whose cached connections, names and TLS sessions
 * are guarded by the session's own mutexes.
 */
#include "net/curl_session.hpp"

#include <mutex>

#include "util/error.hpp"

namespace velquor::net::detail {

void ensure_curl_initialised() {
    static std::once_flag once;
    // A throw leaves the flag unset, so the next caller tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Error("could not initialise the HTTP library");
        }
    });
}

CurlSession::CurlSession() {
    ensure_curl_initialised();
    share_ = curl_share_init();
    if (share_ == nullptr) throw Error("could not create the HTTP connection cache");
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlSession::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlSession::unlock);
    // curl hands this pointer back to lock and unlock, so the session must stay at its address.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// Transfers using the share must be gone by now, as curl refuses to free one in use.
CurlSession::~CurlSession() { curl_share_cleanup(share_); }

void CurlSession::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // One mutex per kind of data; shared access locks exclusively too.
    static_cast<CurlSession*>(self)->locks_[static_cast<std::size_t>(data)].lock();
}

void CurlSession::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlSession*>(self)->locks_[static_cast<std::size_t>(data)].unlock();
}

}  // namespace velquor::net::detail
