/*
 * Decides from the status and Content-Range of an answer whether its body may be written and from
 * which byte. The status settles everything but a 206, whose start and total are then compared
 * with what was asked for.
 */
#include "modules/file_download/range_response.hpp"
#include "util/ascii_text.hpp"

#include <charconv>

namespace velquor::file_download {
namespace {

// Unsigned decimal, one leading "+" allowed; anything else is not a number.
std::optional<std::uint64_t> read_u64(std::string_view text) {
    // The whole text has to be used up, so "12x", "*" and a value too large for 64 bits give
    // nothing.
    text = trim_ascii_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeDecision classify_range_response(std::uint64_t offset, std::optional<std::uint64_t> expected_size, int status,
                                      std::optional<std::string_view> content_range) {
    // Must come before the 2xx test, which would turn 416 into HttpError.
    if (status == 416) return {RangeDecision::Restart, 0};
    if (status < 200 || status > 299) return {RangeDecision::HttpError, 0};
    if (status != 206) return {RangeDecision::Accept, 0};
    constexpr std::string_view kUnit = "bytes ";
    if (!content_range || !content_range->starts_with(kUnit)) return {RangeDecision::Accept, offset};
    std::string_view rest = content_range->substr(kUnit.size());
    std::optional<std::uint64_t> total;
    std::string_view range = rest;
    // For offset 500 and size 1000, "bytes 500-999/1000" gives start 500 and total 1000 and is
    // accepted at 500; with offset 400 it is WrongPart. The end, 999, is not looked at.
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        range = rest.substr(0, slash);
        total = read_u64(rest.substr(slash + 1));
    }
    std::optional<std::uint64_t> start;
    if (const auto dash = range.find('-'); dash != std::string_view::npos) start = read_u64(range.substr(0, dash));
    if ((total && expected_size && *total != *expected_size) || (start && *start != offset))
        return {RangeDecision::WrongPart, 0};
    return {RangeDecision::Accept, offset};
}

}  // namespace velquor::file_download
