#pragma once
// One request as the caller describes it.
#include <chrono>
#include <cstdint>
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

struct Request {
    Method method = Method::Get;
    std::string url;
    Headers headers;
    std::string body;  // sent for Post
    // Asks for the bytes from this offset to the end ("Range: bytes=N-").
    std::optional<std::uint64_t> range_from;
    // Fields set here override the client's limits for this request.
    Limits limits;
};

}  // namespace velquor::net
