#pragma once
// How a request failed, as data: callers map the kind to their own texts and
// may show text() inside them.
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace velquor::net {

enum class HttpErrorKind {
    InvalidRequest,  // bad address, scheme or header; nothing was sent
    Connect,         // name lookup or connection refused
    ConnectTimeout,  // the connect limit passed
    Tls,             // handshake or certificate check failed
    NoAnswer,        // the no-answer limit passed before the head
    NoData,          // the no-data limit passed while the body was due
    Timeout,         // the whole-request limit passed
    Redirect,        // the redirect rule refused a redirect
    Transport,       // the connection broke or the server spoke badly
    Cancelled,       // the cancel token was raised
    PeerRefused,     // the request's peer check refused the connection; nothing was sent
};

std::string_view to_string(HttpErrorKind kind);

class HttpError : public Error {
public:
    // `detail` completes the kind's sentence; for Redirect and InvalidRequest
    // it is the whole text.
    HttpError(HttpErrorKind kind, std::string detail, bool head_received);

    HttpErrorKind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // Whether the answer's head had reached the caller (the failure came
    // while the body was being read).
    bool head_received() const noexcept { return head_received_; }

private:
    HttpErrorKind kind_;
    std::string detail_;
    bool head_received_;
};

}  // namespace velquor::net
