#pragma once
// What to do with the answer to a (possibly resumed) download request.
//
//   RangeDecision d = classify_range_response(offset, size, head.status, head.headers.get("content-range"));
//   if (d.kind == RangeDecision::Accept) write_from(d.write_from);
#include <cstdint>
#include <optional>
#include <string_view>

namespace velquor::file_download {

struct RangeDecision {
    enum Kind { Accept, Restart, WrongPart, HttpError };
    Kind kind = Accept;
    std::uint64_t write_from = 0;  // Accept only

    friend bool operator==(const RangeDecision&, const RangeDecision&) = default;
};

// 416: Restart (the part no longer fits the server's file). Outside 2xx:
// HttpError. A 2xx other than 206: Accept from 0. A 206: WrongPart when its
// "bytes " Content-Range names another start or another total than expected
// ("*" and unreadable numbers count as not given; with no expected size only
// the start is checked); else Accept from offset.
RangeDecision classify_range_response(std::uint64_t offset, std::optional<std::uint64_t> expected_size, int status,
                                      std::optional<std::string_view> content_range);

}  // namespace velquor::file_download
