#pragma once
// Undoing an HTTP content coding (the Content-Encoding of an answer) on a
// body held whole.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velquor::net {

// True for the codings decode_content undoes: "gzip" ("x-gzip"), "deflate",
// "br" and "identity", in any letter case, and lists of them ("gzip, br").
bool is_known_content_coding(std::string_view coding);

// The body with the codings undone, the last one first. Throws
// velquor::Error for an unknown coding, bytes that do not decode (damaged or
// cut short), or a result longer than max_bytes.
std::vector<std::uint8_t> decode_content(std::string_view coding, std::span<const std::uint8_t> body,
                                         std::size_t max_bytes);

}  // namespace velquor::net
