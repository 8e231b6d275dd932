#pragma once
// The fields of a /proc/<pid>/stat line. Header-only over standard headers,
// so that velquor-keeper (built without the app's libraries) reads the same
// fields the app does: a start time the keeper records is the one the app
// compares it with later.
//
//   std::optional<std::uint64_t> started = proc_stat_start_ticks(text);   // field 22
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velquor::platform {

// Field `field` (from 3 on) of a stat line, or nothing when it has fewer.
// The command name (field 2) is in parentheses and may itself hold spaces
// and ")", so counting starts after the last ")".
inline std::optional<std::string_view> proc_stat_field(std::string_view stat, int field) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || field < 3) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    for (int f = 3;; ++f) {
        const std::size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const std::size_t end = rest.find_first_of(" \n");
        if (f == field) return rest.substr(0, end);
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end);
    }
}

// A field that is a whole unsigned number, or nothing.
inline std::optional<std::uint64_t> proc_stat_number(std::string_view stat, int field) {
    const std::optional<std::string_view> text = proc_stat_field(stat, field);
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Field 22: when the process started, in clock ticks since boot.
inline std::optional<std::uint64_t> proc_stat_start_ticks(std::string_view stat) { return proc_stat_number(stat, 22); }

}  // namespace velquor::platform
