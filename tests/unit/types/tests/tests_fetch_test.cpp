// The fetch answer's text and the tests list read out of answers and cache
// files, with the two cache error texts.
#include <gtest/gtest.h>

#include "expected_texts.hpp"
#include "types/tests/fetch_tests_response.hpp"
#include "types/tests/tests_cache.hpp"
#include "util/error.hpp"
#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"

namespace velquor::types::tests {
namespace {

TEST(FetchTestsResponse, WritesAllThreeKeysWithNoneAsNull) {
    struct Row {
        FetchTestsResponse response;
        std::string want;
    };
    // Two default records stand for a list with content, so each must be written out in full. That
    // row's raw strings need the x delimiter because its message ends in a bracket followed by a
    // quote, which would close a plain raw string early.
    const Row rows[] = {
        {{"failed", "No internet connection and no cached data", std::nullopt},
         R"({"status":"failed","message":"No internet connection and no cached data","data":null})"},
        {{"success", std::nullopt, std::vector<TestData>{}},
         R"({"status":"success","message":null,"data":[]})"},
        {{"success", "Loaded from cache (offline)", std::vector<TestData>(2)},
         R"x({"status":"success","message":"Loaded from cache (offline)","data":[)x" +
             expected::test_data + "," + expected::test_data + "]}"},
        {{"a\"\n", "é\x01", std::nullopt}, R"({"status":"a\"\n","message":"é\u0001","data":null})"},
    };
    for (const Row& r : rows) EXPECT_EQ(write_fetch_tests_response(r.response), r.want);
}

// The cache path from the file's text: the list's size, or the error text.
std::string read_cache(std::string_view text) {
    // The reader's own error is caught first and given a text no row expects, so a fault that
    // escapes without its cache prefix fails the comparison.
    try {
        return std::to_string(read_cached_tests(parse_tests_cache(text)).size()) + " tests";
    } catch (const json::ReadError& e) {
        return "unexpected bare reader error: " + e.context();
    } catch (const Error& e) {
        return e.full_text();
    }
}

TEST(TestsCache, ReportsAFileItCannotUseWithItsText) {
    const std::string wrapper = "Failed to parse cache wrapper: ";
    const std::string tests = "Failed to parse cached tests: ";
    struct Row {
        const char* text;
        std::string want;
    };
    // The prefix tells the stage: text that is not JSON fails as the wrapper, while a sound
    // document with an unusable list fails as the tests. A top level that is no object reads as if
    // data were missing, hence null. Of two data keys the last counts, so the 5 in the first is
    // never judged.
    const Row rows[] = {
        {R"({"timestamp":1,"data":[{},[],{"overview":[]}]})", "3 tests"},
        {R"({"data":[]})", "0 tests"},
        {R"({"data":[5],"data":[]})", "0 tests"},
        {R"({"timestamp":1})", tests + "invalid type: null, expected a sequence"},
        {R"([{"overview":{}}])", tests + "invalid type: null, expected a sequence"},
        {R"("data")", tests + "invalid type: null, expected a sequence"},
        {R"({"data":null})", tests + "invalid type: null, expected a sequence"},
        {R"({"data":{}})", tests + "invalid type: map, expected a sequence"},
        {R"({"data":[{},{"overview":{"ot_id":5}}]})",
         tests + "invalid type: integer `5`, expected a string"},
        {R"({"data":[{},{},null]})", tests + "invalid type: null, expected struct TestData"},
        {"{1:2}", wrapper + "key must be a string at line 1 column 2"},
        {"", wrapper + "EOF while parsing a value at line 1 column 0"},
        {"{\"data\":[{}", wrapper + "EOF while parsing a list at line 1 column 11"},
        {"{}\n{}", wrapper + "trailing characters at line 2 column 1"},
    };
    for (const Row& r : rows) EXPECT_EQ(read_cache(r.text), r.want) << "cache: " << r.text;
}

// The inner array is one test in positional form, its first element being the overview, so t1
// lands in overview.ot_id. Unlike the cache path, the error here carries no prefix.
TEST(TestsCache, ServerAnswerListComesFromItsDataMember) {
    auto list = read_tests_data_member(json::parse(R"({"status":"ok","data":[[{"ot_id":"t1"}]]})"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].overview.ot_id, "t1");
    try {
        read_tests_data_member(json::parse(R"({"data":true})"));
        // Reached only when the call returns, since otherwise the test would pass without any
        // error having been checked.
        ADD_FAILURE() << "a boolean list was read";
    } catch (const json::ReadError& e) {
        EXPECT_EQ(e.context(), "invalid type: boolean `true`, expected a sequence");
    }
}

}  // namespace
}  // namespace velquor::types::tests
