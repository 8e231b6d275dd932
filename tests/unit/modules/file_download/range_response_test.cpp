/*
 * Checks how the answer to a request for the rest of a file is judged from its status and its
 * range text. Each row gives the asked offset, the known size and the reply, and expects a
 * decision with the offset at which the body is to be taken.
 */
#include <gtest/gtest.h>

#include "modules/file_download/range_response.hpp"

namespace {

using velquor::file_download::classify_range_response;
using velquor::file_download::RangeDecision;

TEST(RangeResponse, Table) {
    struct Case {
        std::uint64_t offset, size;
        int status;
        std::optional<std::string_view> range;
        RangeDecision want;
    };
    // For a 206, only what can be read is compared: start 0 against offset 100, or total 999
    // against size 1000, is WrongPart, while "*", no range or an unreadable start is accepted at
    // the asked offset. A 200 or 204 is accepted at 0, because its body is not a part. With status
    // 500 even a matching range is an HttpError.
    const std::vector<Case> cases{
        {100, 1000, 206, "bytes 100-199/1000", {RangeDecision::Accept, 100}},
        {100, 1000, 206, "bytes 0-999/1000", {RangeDecision::WrongPart, 0}},
        {100, 1000, 206, "bytes 100-199/*", {RangeDecision::Accept, 100}},
        {100, 5, 206, "bytes 100-199/*", {RangeDecision::Accept, 100}},
        {0, 1000, 206, "bytes */1000", {RangeDecision::Accept, 0}},
        {0, 1000, 206, "bytes */999", {RangeDecision::WrongPart, 0}},
        {100, 1000, 206, std::nullopt, {RangeDecision::Accept, 100}},
        {100, 1000, 206, "Bytes 0-1/5", {RangeDecision::Accept, 100}},
        {100, 1000, 206, "bytes +100-199/ 1000 ", {RangeDecision::Accept, 100}},
        {100, 1000, 206, "bytes x-199/1000", {RangeDecision::Accept, 100}},
        {100, 0, 206, "bytes 100-199/1000", {RangeDecision::WrongPart, 0}},
        {100, 1000, 200, std::nullopt, {RangeDecision::Accept, 0}},
        {100, 1000, 204, std::nullopt, {RangeDecision::Accept, 0}},
        {100, 1000, 416, std::nullopt, {RangeDecision::Restart, 0}},
        {100, 1000, 404, std::nullopt, {RangeDecision::HttpError, 0}},
        {100, 1000, 500, "bytes 100-199/1000", {RangeDecision::HttpError, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_range_response(c.offset, c.size, c.status, c.range), c.want)
            << c.status << " " << (c.range ? *c.range : "none");
    }
}

}  // namespace
