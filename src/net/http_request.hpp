#pragma once
// One request as the caller describes it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/headers.hpp"

namespace velquor::net {

enum class Method { Get, Post };

// Time limits of one request. Unset means no limit of that kind.
struct Limits {
    // Each connection attempt, TCP and TLS together.
    std::optional<std::chrono::milliseconds> connect;
    // The whole request: connecting, redirects, waiting and the whole body.
    std::optional<std::chrono::milliseconds> total;
    // From the start of the request until the final answer's head arrives.
    std::optional<std::chrono::milliseconds> no_answer;
    // Once the head is in: the longest gap without body data.
    std::optional<std::chrono::milliseconds> no_data;

    // Fields set in `over` win; the rest come from this.
    Limits overridden_by(const Limits& over) const {
        return Limits{over.connect ? over.connect : connect, over.total ? over.total : total,
                      over.no_answer ? over.no_answer : no_answer, over.no_data ? over.no_data : no_data};
    }
};

// The two ends of a connection a request is about to go over, as the
// system names them.
struct ConnectionEnds {
    std::string local_ip;
    std::uint16_t local_port = 0;
    std::string peer_ip;
    std::uint16_t peer_port = 0;
};

// What a request's peer check found at a connection's far end.
enum class PeerVerdict {
    Accept,  // the peer the request is meant for: it goes out
    Closed,  // that end is gone: tried once more on a fresh connection
    Refuse,  // someone else's: closed with nothing sent (HttpErrorKind::PeerRefused)
};

// Asked once for each connection a request opens (each redirect's too),
// once it is open and before any byte of the request is sent. A connection
// kept from an earlier request of the same client is not asked again: the
// far end of an established connection cannot change, so a client's
// requests are to carry the same check. A connection that dies before any
// answer is opened afresh (and asked). Closed twice in a row fails as
// HttpErrorKind::Transport with no head; what the check throws ends the
// transfer and comes out of send() unchanged. Runs on the transfer's thread.
using PeerCheck = std::function<PeerVerdict(const ConnectionEnds&)>;

struct Request {
    Method method = Method::Get;
    std::string url;
    Headers headers;
    std::string body;  // sent for Post
    // Asks for the bytes from this offset to the end ("Range: bytes=N-").
    std::optional<std::uint64_t> range_from;
    // Fields set here override the client's limits for this request.
    Limits limits;
    // Empty: every peer is spoken to.
    PeerCheck check_peer;
};

}  // namespace velquor::net
