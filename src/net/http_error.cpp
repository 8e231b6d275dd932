/*
 * Turns a failure's kind and detail into the message an HttpError carries. The constructor builds
 * the full sentence for the base Error and keeps kind and bare detail beside it, while to_string
 * gives a short label for the kind alone.
 */
#include "net/http_error.hpp"

namespace velquor::net {
namespace {

// The detail has to suit its kind: the time limit kinds expect a duration, so NoData with "30 s"
// reads "no data arrived for 30 s", while InvalidRequest and Redirect expect a whole sentence.
std::string sentence(HttpErrorKind kind, const std::string& detail) {
    switch (kind) {
        case HttpErrorKind::InvalidRequest:
        case HttpErrorKind::Redirect:
            return detail;
        case HttpErrorKind::Connect:
            return "could not connect to the server: " + detail;
        case HttpErrorKind::ConnectTimeout:
            return "timed out connecting to the server after " + detail;
        case HttpErrorKind::Tls:
            return "the secure connection failed: " + detail;
        case HttpErrorKind::NoAnswer:
            return "the server did not answer within " + detail;
        case HttpErrorKind::NoData:
            return "no data arrived for " + detail;
        case HttpErrorKind::Timeout:
            return "the request did not finish within " + detail;
        case HttpErrorKind::Transport:
            return "the connection failed: " + detail;
        case HttpErrorKind::Cancelled:
            return "the request was cancelled";
        case HttpErrorKind::PeerRefused:
            return "the connection was not to the expected program: " + detail;
    }
    // Reached only by a value outside the listed kinds; the detail then stands alone.
    return detail;
}

}  // namespace

std::string_view to_string(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::InvalidRequest: return "invalid request";
        case HttpErrorKind::Connect: return "connect";
        case HttpErrorKind::ConnectTimeout: return "connect timeout";
        case HttpErrorKind::Tls: return "tls";
        case HttpErrorKind::NoAnswer: return "no answer";
        case HttpErrorKind::NoData: return "no data";
        case HttpErrorKind::Timeout: return "timeout";
        case HttpErrorKind::Redirect: return "redirect";
        case HttpErrorKind::Transport: return "transport";
        case HttpErrorKind::Cancelled: return "cancelled";
        case HttpErrorKind::PeerRefused: return "peer refused";
    }
    return "unknown";
}

// The base is initialised before the members, so sentence() reads the detail before it is moved
// into detail_.
HttpError::HttpError(HttpErrorKind kind, std::string detail, bool head_received)
    : Error(sentence(kind, detail)), kind_(kind), detail_(std::move(detail)), head_received_(head_received) {}

}  // namespace velquor::net
