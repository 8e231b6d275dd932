// The fetch answer's text and the tests list read out of answers and cache
// files, with the two cache error texts.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "expected_texts.hpp"
#include "record_generator.hpp"
#include "types/online_tests/record_readers.hpp"
#include "types/online_tests/fetch_tests_response.hpp"
#include "types/online_tests/tests_cache.hpp"
#include "util/error.hpp"
#include "util/json/read_error.hpp"
#include "util/json/reader.hpp"
#include "util/json/source.hpp"
#include "util/json/writer.hpp"

namespace velquor::types::online_tests {
namespace {

std::string list_json(const std::vector<TestData>& tests) {
    std::string out;
    append_tests_list_json(tests, out);
    return out;
}

TEST(FetchTestsResponse, WritesAllThreeKeysWithNoneAsNull) {
    struct Row {
        FetchTestsResponse response;
        std::string want;
    };
    const Row rows[] = {
        {{"failed", "No internet connection and no cached data", std::nullopt},
         R"({"status":"failed","message":"No internet connection and no cached data","data":null})"},
        {{"success", std::nullopt, list_json({})},
         R"({"status":"success","message":null,"data":[]})"},
        {{"success", "Loaded from cache (offline)", list_json(std::vector<TestData>(2))},
         R"x({"status":"success","message":"Loaded from cache (offline)","data":[)x" +
             expected::test_data + "," + expected::test_data + "]}"},
        {{"a\"\n", "é\x01", std::nullopt}, R"({"status":"a\"\n","message":"é\u0001","data":null})"},
    };
    for (const Row& r : rows) EXPECT_EQ(write_fetch_tests_response(r.response), r.want);
}

// The cache path from the file's text, through a value or straight from the
// text: the list's size, or the error text.
std::string read_cache(std::string_view text, bool straight) {
    try {
        const auto list = straight ? read_cached_tests_text(text) : read_cached_tests(parse_tests_cache(text));
        return std::to_string(list.size()) + " tests";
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
        {R"({"data":[[{},null,null,5]]})", tests + "invalid length 4, expected fewer elements in array"},
        {"{1:2}", wrapper + "key must be a string at line 1 column 2"},
        {"", wrapper + "EOF while parsing a value at line 1 column 0"},
        {"{\"data\":[{}", wrapper + "EOF while parsing a list at line 1 column 11"},
        {"{}\n{}", wrapper + "trailing characters at line 2 column 1"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(read_cache(r.text, false), r.want) << "cache: " << r.text;
        EXPECT_EQ(read_cache(r.text, true), r.want) << "cache, straight from the text: " << r.text;
    }
}

TEST(TestsCache, ServerAnswerListComesFromItsDataMember) {
    auto list = read_tests_data_member(json::parse(R"({"status":"ok","data":[[{"ot_id":"t1"}]]})"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].overview.ot_id, "t1");
    try {
        read_tests_data_member(json::parse(R"({"data":true})"));
        ADD_FAILURE() << "a boolean list was read";
    } catch (const json::ReadError& e) {
        EXPECT_EQ(e.context(), "invalid type: boolean `true`, expected a sequence");
    }
}

// The list's text out of a server's answer, or the reader's error text.
std::string data_of(std::string_view answer) {
    try {
        return std::string(tests_data_text(answer));
    } catch (const json::ReadError& e) {
        return "error: " + e.context();
    }
}

TEST(TestsAnswerText, FindsTheLastDataMemberAndChecksTheWholeAnswer) {
    // The whole answer is held to the reader's depth limit, the members it
    // passes over and the list too: 127 levels are read, a 128th is not.
    const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    struct Row {
        std::string answer;
        std::string want;
    };
    const Row rows[] = {
        {R"({"status":"ok","data": [ {"overview":{}} ] ,"n":1})", R"([ {"overview":{}} ])"},
        {R"({"data":[5],"data":[]})", "[]"},
        {R"({"other":[]})", "null"},
        {R"([{"data":[]}])", "null"},
        {R"("data")", "null"},
        {R"({"meta":)" + nested(126) + R"(,"data":[]})", "[]"},
        {R"({"meta":)" + nested(127) + R"(,"data":[]})", "error: recursion limit exceeded at line 1 column 135"},
        {R"({"data":[)" + nested(125) + "]}", "[" + nested(125) + "]"},
        {R"({"data":[)" + nested(126) + "]}", "error: recursion limit exceeded at line 1 column 135"},
        {nested(128), "error: recursion limit exceeded at line 1 column 128"},
        {"<html>", "error: expected value at line 1 column 1"},
        {R"({"data":[]} x)", "error: trailing characters at line 1 column 13"},
        {R"({"data":[],"other":[1,]})", "error: trailing comma at line 1 column 23"},
        {R"({"data":["\ud800"]})", "error: unexpected end of hex escape at line 1 column 17"},
        {"{\"data\":[{}", "error: EOF while parsing a list at line 1 column 11"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(data_of(r.answer), r.want) << r.answer;
        if (r.want.starts_with("error: ")) {
            // The same fault, at the same place, as the reader's.
            try {
                (void)json::parse(r.answer);
                ADD_FAILURE() << "the reader took " << r.answer;
            } catch (const json::ReadError& e) {
                EXPECT_EQ("error: " + e.context(), r.want);
            }
        }
    }
}

TEST(TestsAnswerText, FirstElementOutlineShowsItsShapeOnly) {
    const struct {
        const char* data;
        const char* outline;
    } cases[] = {
        {"null", "null"},
        {"[]", "null"},
        {"{}", "null"},
        {"[null,1]", "null"},
        {"[true]", "a boolean"},
        {R"(["secret"])", "a string"},
        {"[-1.5]", "a number"},
        {"[[1,[2,3],{}],4]", "an array of 3"},
        {R"([{"overview":{"ot_id":"x"},"a\"b":1,"overview":2}])", R"(an object with keys ["overview", "a\"b"])"},
        {R"([{"overview":)", "null"},
        {"[{}] and then not JSON", "an object with keys []"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_element_outline(c.data), c.outline) << c.data;
}

TEST(TestsAnswerText, ReadsTheListStraightIntoRecords) {
    const std::string answer = R"({"data":[[{"ot_id":"t1"}],{"overview":{"ot_id":"t2"}}]})";
    const std::vector<TestData> list = read_tests_list_text(tests_data_text(answer));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].overview.ot_id, "t1");
    EXPECT_EQ(list[1].overview.ot_id, "t2");
    ASSERT_TRUE(first_list_element(tests_data_text(answer)));
    EXPECT_TRUE(first_list_element(tests_data_text(answer))->is_array());
    EXPECT_FALSE(first_list_element("[]"));
    EXPECT_FALSE(first_list_element("null"));
    try {
        read_tests_list_text("true");
        ADD_FAILURE() << "a boolean list was read";
    } catch (const json::ReadError& e) {
        EXPECT_EQ(e.message(), "invalid type: boolean `true`, expected a sequence");
    }
}

// The list as it was read before: one test's value tree at a time.
std::string through_trees(std::string_view data) {
    try {
        json::TextSource src(data);
        if (src.peek() != json::Token::array) src.fail_invalid_type("a sequence");
        std::vector<TestData> tests;
        src.begin_array();
        while (src.next_element()) tests.push_back(json_value_deserialize_test_data(src.read_value()));
        src.end_array();
        src.finish();
        return list_json(tests);
    } catch (const json::ReadError& e) {
        return "error: " + e.message();
    }
}

std::string straight(std::string_view data) {
    try {
        return write_tests_list_text(data, 64u << 20);
    } catch (const json::ReadError& e) {
        return "error: " + e.message();
    }
}

// Read straight from the text, each test gives what its value tree gave:
// the same records written, or the same error text.
TEST(TestsListText, WritesWhatTheTestsTreesGive) {
    // The default overview's 30 fields in order, and one more.
    std::string long_overview = "[[[";
    const json::Value overview = json::parse(expected::overview);
    for (const json::Member& m : overview.as_object()) long_overview += json::write(m.value) + ",";
    long_overview += "1]]]";
    const std::string deep = std::string(126, '[') + std::string(126, ']');
    const std::string too_deep = std::string(127, '[') + std::string(127, ']');
    struct Row {
        std::string data;
        std::string want;  // "" where only the agreement is checked
    } rows[] = {
        {"[]", "[]"},
        {"true", "error: invalid type: boolean `true`, expected a sequence"},
        {"[1]", "error: invalid type: integer `1`, expected struct TestData"},
        {"[{}] x", "error: trailing characters"},
        // Arrays longer than their record, at each level.
        {"[[{},null,null,5]]", "error: invalid length 4, expected fewer elements in array"},
        {"[[{},null,null,[1,{\"a\":[2]}],3]]", "error: invalid length 5, expected fewer elements in array"},
        {long_overview, "error: invalid length 31, expected fewer elements in array"},
        {R"([{"details":{"questions":[{"options":[["o","q","t",false,"",1]]}]}}])",
         "error: invalid length 6, expected fewer elements in array"},
        // A fault anywhere in a test comes before its records' faults.
        {R"([{"overview":{"ot_id":5},"x":[1,]}])", "error: trailing comma"},
        {R"([[{"ot_id":5},null,[1,]]])", "error: trailing comma"},
        {R"([{"overview":{"ot_id":5},"x":)" + too_deep + "}]", "error: recursion limit exceeded"},
        {R"([{"overview":{"ot_total_marks":)" + deep + "}}]", ""},
        {R"([{"overview":{"ot_total_marks":)" + too_deep + "}}]", "error: recursion limit exceeded"},
        {R"([{}, {"overview":}])", "error: expected value"},
        {R"([{}, {"overview":{"cat_id":null}}, {"overview":])", "error: invalid type: null, expected a string"},
        // A repeated key keeps its first place and its last value.
        {R"([{"overview":{"ot_id":5,"ot_id":"a"}}])", ""},
        {R"([{"overview":{"ot_title":5,"ot_id":true,"ot_title":"x"}}])",
         "error: invalid type: boolean `true`, expected a string"},
        {R"([{"overview":{"ot_id":"a","ot\u005fid":"b"}}])", ""},
        {R"([{"details":{"questions":[{"options":5,"options":[]}]}}])", ""},
        {R"([{"overview":{"ot_total_marks":{"a":1,"b":2,"a":3}}}])", ""},
        {R"([{"extra":[1,{"a":1,"a":2}],"overview":{"ot_id":"t"}}])", ""},
        // A record met again starts from its defaults; a later value's fault
        // counts, an earlier one's does not, at any level.
        {R"([{"overview":{"ot_id":"a","ot_desc":"d"},"overview":{"ot_title":"b"}}])", ""},
        {R"([{"overview":{"ot_id":"a","ot_id":5}}])", "error: invalid type: integer `5`, expected a string"},
        // The fault told is the first-placed key's, from its last value,
        // whatever the fields' order.
        {R"([{"overview":{"ot_id":5,"ot_title":true,"ot_id":[]}}])", "error: invalid type: sequence, expected a string"},
        {R"([{"overview":{"ot_title":5,"ot_id":true}}])", "error: invalid type: integer `5`, expected a string"},
        {R"([{"details":{"questions":[{"otq_id":5,"options":[1],"options":[]}]}}])",
         "error: invalid type: integer `5`, expected a string"},
        {R"([{"details":{"questions":[{"otq_id":"q","options":[],"otq_id":[],"otq_blob":1}]}}])",
         "error: invalid type: sequence, expected a string"},
        {R"([{"attempts":[{"UserEmail":1,"TestAttemptDetails":{"Questions":[{"Options":[{"Option":{"oto_id":2}}]}]},"UserEmail":"e"}]}])",
         "error: invalid type: integer `2`, expected a string"},
        {R"([{"overview":{"ot_total_marks":{"a":{"b":1,"b":2},"c":[{"d":1,"d":{"e":1,"e":2}}],"a":3}}}])", ""},
        // The options' fault wins over the question's, wherever they stand.
        {R"([{"details":{"questions":[{"otq_id":5,"options":[1]}]}}])",
         "error: invalid type: integer `1`, expected struct TestOption"},
        {R"([{"overview":{"ot_total_marks":-0,"ot_duration":1.50e1,"ot_campus_id":18446744073709551616}}])", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.data.substr(0, 120));
        const std::string want = through_trees(r.data);
        if (!r.want.empty()) {
            EXPECT_EQ(want, r.want);
        }
        EXPECT_EQ(straight(r.data), want);
    }
    // Records of every kind and form, written and read back unchanged.
    RecordGenerator gen(64);
    std::vector<TestData> tests;
    for (int i = 0; i < 200; ++i) tests.push_back(gen.test_data());
    const std::string text = list_json(tests);
    EXPECT_EQ(straight(text), text);
    EXPECT_EQ(read_tests_list_text(text), tests);
}

// Sparse tests are written with every field: the list, many times its
// text, is written exactly up to its limit and refused one byte short of it,
// each test shown once whichever way the list is written.
TEST(TestsListText, AListWrittenPastItsLimitIsRefused) {
    std::string sparse = "[";
    for (int i = 0; i < 50; ++i) sparse += i ? ",{}" : "{}";
    sparse += "]";
    const std::string full = list_json(std::vector<TestData>(50));
    ASSERT_GT(full.size(), 20 * sparse.size());
    std::size_t shown = 0;
    const auto count = [&](const TestData&) { ++shown; };
    EXPECT_EQ(write_tests_list_text(sparse, full.size(), count), full);
    EXPECT_EQ(shown, 50u);
    EXPECT_THROW(write_tests_list_text(sparse, full.size() - 1), ListTooLarge);
    // A list no larger than its text is written at once, to the same edge.
    const std::string dense = list_json(std::vector<TestData>(3));
    EXPECT_EQ(write_tests_list_text(dense, dense.size()), dense);
    EXPECT_THROW(write_tests_list_text(dense, dense.size() - 1), ListTooLarge);
}

// A list is written once, into room for about its text (an eighth more and
// its brackets), with room beyond it for the test that outgrows that room
// (as much as its records may take), and 128 bytes around it for the answer
// made of it: at the room's exact edge the list stays where it was written;
// one byte of text less and it is measured, then written again into room of
// its exact size and the answer's. Either way the answer is made around the
// list without a copy of it. Blanks in the text size the room, not the list.
TEST(TestsListText, AListIsWrittenOnceIntoTheRoomOfItsTextAndAnswered) {
    const std::string written = list_json(std::vector<TestData>(20));
    std::string sparse = "[";
    for (int i = 0; i < 20; ++i) sparse += i ? ",{}" : "{}";
    sparse += "]";
    std::size_t edge = sparse.size();  // the least text whose room holds the list and the answer's
    while (edge + edge / 8 + 2 < written.size()) ++edge;
    ASSERT_GT(edge, sparse.size());
    for (const std::size_t size : {edge, edge - 1}) {
        SCOPED_TRACE(size);
        const std::string text = sparse.substr(0, sparse.size() - 1) + std::string(size - sparse.size(), ' ') + "]";
        std::string list = write_tests_list_text(text, 1u << 30);
        EXPECT_EQ(list, written);
        if (size == edge) {
            EXPECT_GE(list.capacity(), size + size / 8 + 2 + 128 + size + size / 2 + (4u << 20))
                << "written once, with the room beyond it";
        } else {
            EXPECT_EQ(list.capacity(), written.size() + 128) << "measured, then written into its exact room";
        }
        const char* at = list.data();
        const std::string answer =
            write_fetch_tests_response(FetchTestsResponse{"success", "Loaded from cache (offline)", std::move(list)});
        EXPECT_EQ(answer.data(), at) << "the answer made around the list where it stands";
        EXPECT_EQ(answer, R"x({"status":"success","message":"Loaded from cache (offline)","data":)x" + written + "}");
    }
}

// "{}" is a whole record of defaults: a test whose record lists would take
// more memory than one and a half times its text and 4 MiB is refused as it
// is read, exactly past that edge and at every level of records, before it
// takes that memory. Complete records, past their text and 4 MiB, are read.
TEST(TestsListText, ATestWhoseRecordsFarOutgrowItsTextIsRefused) {
    const auto list_of = [](std::string_view head, std::size_t n, std::string_view tail) {
        std::string t = "[" + std::string(head);
        for (std::size_t i = 0; i < n; ++i) t += i ? ",{}" : "{}";
        return t + std::string(tail) + "]";
    };
    const std::string_view head = R"({"overview":{"ot_id":"T"},"attempts":[)";
    const std::string_view tail = "]}";
    const auto fits = [&](std::size_t n) {
        const std::size_t text = head.size() + 3 * n - 1 + tail.size();
        return n * sizeof(AttemptResponse) <= text + text / 2 + (4u << 20);
    };
    std::size_t most = 1;
    while (fits(most + 1)) ++most;
    EXPECT_NO_THROW(write_tests_list_text(list_of(head, most, tail), 1u << 30));
    EXPECT_THROW(write_tests_list_text(list_of(head, most + 1, tail), 1u << 30), RecordsTooLarge);

    const std::pair<std::string_view, std::string_view> deeper[] = {
        {R"({"details":{"questions":[)", "]}}"},
        {R"({"details":{"questions":[{"options":[)", "]}]}}"},
        {R"({"attempts":[{"TestAttemptDetails":{"Questions":[)", "]}}]}"},
        {R"({"attempts":[{"TestAttemptDetails":{"Questions":[{"Options":[)", "]}]}}]}"},
    };
    for (const auto& [in, out] : deeper) {
        SCOPED_TRACE(in);
        EXPECT_THROW(write_tests_list_text(list_of(in, 40'000, out), 1u << 30), RecordsTooLarge);
    }

    TestData complete;
    complete.attempts.emplace(20'000);
    const std::string text = list_json(std::vector<TestData>{complete});
    ASSERT_GT(20'000 * sizeof(AttemptResponse), text.size() + (std::size_t{4} << 20));
    EXPECT_EQ(write_tests_list_text(text, 1u << 30), text);
}

// What the bound counts is what the lists hold: each list read from text has
// room for its elements alone, at every level of records (grown by doubling,
// a list of 1,025 would hold room for 2,048).
TEST(TestsListText, RecordListsHoldRoomForTheirElementsAlone) {
    TestData test;
    test.attempts.emplace(1025);
    test.attempts->front().test_attempt_details.questions.resize(1025);
    test.attempts->front().test_attempt_details.questions.front().options.resize(1025);
    const std::vector<TestData> read = read_tests_list_text(list_json(std::vector<TestData>{test}));
    ASSERT_EQ(read.size(), 1u);
    const auto& attempts = *read[0].attempts;
    const auto& questions = attempts.front().test_attempt_details.questions;
    EXPECT_EQ(attempts.capacity(), 1025u);
    EXPECT_EQ(questions.capacity(), 1025u);
    EXPECT_EQ(questions.front().options.capacity(), 1025u);
    EXPECT_EQ(read[0], test);
}

}  // namespace
}  // namespace velquor::types::online_tests
