#pragma once
// Standard reason phrases; libcurl does not hand us the server's own.
#include <optional>
#include <string>
#include <string_view>

namespace velquor::net {

// "Not Found" for 404; nothing for a code without a standard phrase.
std::optional<std::string_view> reason_phrase(int status);

// The status as shown to people: "404 Not Found", or
// "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

}  // namespace velquor::net
