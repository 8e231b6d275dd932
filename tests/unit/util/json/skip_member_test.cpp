// A member the record does not know is skipped with the reader's own rules:
// the same text gives the same acceptance, message, line and column whether
// the fault sits in a member that is read or in one that is skipped.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/error_of.hpp"
#include "unit/util/json/fixture_records.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"

namespace velquor::json {
namespace {

using fixture::Begin;
using velquor::testing::error_of;

TEST(SkippedMember, FaultsReadAsTheReaderReadsThem) {
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::string faults[] = {
        "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{1:2}", "tru", "nul", "-", "01", "1.", "1e", "1e+",
        "1e400", "-1e400", "1e-400", "123456789012345678901234567890", "\"a\x01b\"", "\"\x1f\"", "\"\\x\"",
        "\"\\u12G4\"", "\"\\uDC00\"", "\"\\uD800\"", "\"\\uD800\\u0041\"", "\"\\uD800x\"", "\"\xff\"",
        "\"\xc3\"", "\"ok\"", "[1,[2,{\"b\":null}]]", deep,
        // Cut short at the fault: the text ends there.
        "\"\\uD800\\", "\"\\uD8", "\"abc", "[1,", "{\"a\":", "{\"a\"", "[", "{", "-0.5e"};
    for (const std::string& fault : faults) {
        for (const char* member : {"context", "unknown"}) {
            const std::string text =
                std::string("{\"placement_id\":\"p\",\"given_minutes\":1,\n\"") + member + "\":" + fault + "}";
            for (const std::string& t : {text, text.substr(0, text.size() - 1)}) {
                SCOPED_TRACE(t);
                const std::string reader = error_of([&] { parse(t); });
                const std::string record = error_of([&] { read_text<Begin>(t); });
                EXPECT_EQ(record, reader);
            }
        }
    }
}

TEST(SkippedMember, NestsWithoutLimitWhereAReadMemberIsRefused) {
    auto with = [](const char* member, std::size_t levels) {
        return std::string("{\"placement_id\":\"p\",\"given_minutes\":1,\"") + member + "\":" +
               std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_NE(error_of([&] { read_text<Begin>(with("context", 200)); }).find("recursion limit exceeded"),
              std::string::npos);
    // Far deeper than any stack would hold if the skip recursed.
    const std::string deep = with("unknown", 1'000'000);
    EXPECT_EQ(error_of([&] { read_text<Begin>(deep); }), "(no error)");
    EXPECT_NE(error_of([&] { read_text<Begin>(deep.substr(0, deep.size() - 2)); }).find("EOF while parsing a list"),
              std::string::npos);
}

}  // namespace
}  // namespace velquor::json
