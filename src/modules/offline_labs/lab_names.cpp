// Lab ids, folder names, associated texts, blob names and the path rule.
#include "modules/offline_labs/lab_names.hpp"

#include <limits>

#include "crypto/digest.hpp"
#include "modules/offline_labs/offline_labs.hpp"
#include "util/uuid.hpp"

namespace velquor::offline_labs {

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches both an empty text and a lone sign, which is empty once the sign is removed.
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so the minimum fits too.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Division truncates toward zero, so this is the lowest value that still has room for the
        // digit. With -922337203685477580 so far, a digit 8 passes and lands exactly on the
        // minimum, while a 9 moves the bound to -922337203685477579 and is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so negating it would overflow:
    // "9223372036854775808" is refused, but passes with a "-" in front.
    if (value == kMin) return std::nullopt;
    return -value;
}

std::filesystem::path lab_folder(const std::filesystem::path& root, std::int64_t id) {
    return root / std::to_string(id);
}

// The dot after the id keeps parse_decimal_i64 from accepting the whole name, so a side folder is
// not listed as a lab. Start-up reads the id back from the part before that dot.
std::filesystem::path lab_side_folder(const std::filesystem::path& root, std::int64_t id, std::string_view kind) {
    return root / (std::to_string(id) + "." + std::string(kind) + "-" + Uuid::random_v4().hyphenated());
}

std::string lab_index_aad(std::int64_t id) { return "mivolab/" + std::to_string(id) + "#index"; }

// The "/" after the id keeps lab 7 apart from lab 71, and a file apart from the index text, which
// has "#" there.
std::string lab_file_aad(std::int64_t lab_id, std::string_view path) {
    std::string aad = "mivolab/" + std::to_string(lab_id) + "/";
    aad.append(path);
    return aad;
}

std::string lab_blob_name(std::string_view path) { return crypto::sha256_hex(path) + ".bin"; }

bool is_safe_lab_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Catches "a//b" and also "a/": after a final slash, start equals the length and the last
        // segment is empty.
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace velquor::offline_labs
