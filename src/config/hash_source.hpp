#pragma once
// One Content Security Policy hash source: "'sha256-" + base64 digest + "'".
#include <cstdint>
#include <string_view>

namespace velquor::config {

enum class HashKind : std::uint8_t { Script = 0, Style = 1 };

struct HashSource {
    HashKind kind = HashKind::Script;
    std::string_view text;  // points into the embedded table

    bool operator==(const HashSource&) const = default;
};

}  // namespace velquor::config
