#pragma once
// The head of an answer: what a caller sees before any of the body.
#include <cstdint>
#include <optional>
#include <string>

#include "net/headers.hpp"

namespace velquor::net {

struct ResponseHead {
    int status = 0;
    Headers headers;
    std::string url;  // the address that answered, after redirects

    bool is_success() const noexcept { return status >= 200 && status <= 299; }
    // "206 Partial Content".
    std::string status_text() const;
    // Content-Length when present and a plain decimal number.
    std::optional<std::uint64_t> content_length() const;
};

}  // namespace velquor::net
