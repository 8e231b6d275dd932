#pragma once
// Internal to net/: libcurl's global set-up and the connection, TLS-session
// and name cache that the transfers of one client share.
#include <curl/curl.h>

#include <array>
#include <mutex>

namespace velquor::net::detail {

// Runs curl_global_init once per process.
void ensure_curl_initialised();

class CurlSession {
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    CURLSH* share() const noexcept { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace velquor::net::detail
