/*
 * Checks how fixture records are read from and written to JSON along two routes: straight from
 * text with read_text and write_text, and through a Value tree with read_value and write_value.
 * Both routes should give the same records and bytes, and largely the same fault messages, with a
 * line and column added on the text route. text_error and value_error turn a fault into a string,
 * so that tables of input and expected message can drive most tests. The last tests use the token
 * sources directly and then check the written form.
 */
#include "util/json/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "unit/util/json/fixture_records.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::json {
namespace {

using namespace fixture;

// T appears in no parameter, so callers have to name the record type. The record read is dropped,
// and "(no error)" stands for accepted input.
template <class T>
std::string text_error(std::string_view text) {
    try {
        read_text<T>(text);
    } catch (const ReadError& e) {
        return e.context();
    }
    return "(no error)";
}

// The text is first parsed into a Value, which no longer knows line or column, so the fault must
// carry no position. Since parse runs in the same try block, a syntax mistake in a test row is
// caught here too and fails the has_position check.
template <class T>
std::string value_error(std::string_view text) {
    try {
        read_value<T>(parse(text));
    } catch (const ReadError& e) {
        EXPECT_FALSE(e.has_position());
        return e.context();
    }
    return "(no error)";
}

struct Case {
    std::string text;
    std::string error;
};

TEST(JsonRecordText, DownloadListReadsInBothForms) {
    // Just schema and runtime.build are given. The remaining members must come out as their
    // defaults: empty lists, zero, or no value.
    const Manifest a = read_text<Manifest>(R"({"schema":1,"runtime":{"build":"b1"}})");
    EXPECT_EQ(a.schema, 1u);
    EXPECT_EQ(a.runtime.build, "b1");
    EXPECT_TRUE(a.runtime.backends.empty());
    EXPECT_TRUE(a.models.empty());
    EXPECT_EQ(a.serial, 0u);
    EXPECT_FALSE(a.speech.has_value());

    // In array form the elements fill the fields in order, and nested records may use either form.
    // Two of five elements are enough here because the later fields have defaults.
    for (const char* positional : {R"([1,{"build":"b1"}])", R"( [ 1 , [ "b1" ] ] )"}) {
        const Manifest b = read_text<Manifest>(positional);
        EXPECT_EQ(b.schema, 1u) << positional;
        EXPECT_EQ(b.runtime.build, "b1") << positional;
    }

    // Packs several rules into one input: fields in any order, an unknown key that appears twice,
    // line breaks between tokens, and a list mixing object and array records. The map key "cpu"
    // also repeats, and its last entry wins, leaving one entry with url "u2".
    const Manifest c = read_text<Manifest>(R"({"runtime":{"backends":{"linux":{"cpu":{"url":"u1","bytes":1,"sha256":"s"},
        "cpu":{"url":"u2","bytes":2,"sha256":"s","exe":"srv"}}},"build":"b"},"x":{"y":[1,{"z":null}]},
        "speech":null,"schema":2,"x":3,"models":[{"id":"m"},["n"]]})");
    EXPECT_EQ(c.schema, 2u);
    ASSERT_EQ(c.runtime.backends.at("linux").size(), 1u);
    EXPECT_EQ(c.runtime.backends.at("linux").at("cpu").url, "u2");
    EXPECT_EQ(c.runtime.backends.at("linux").at("cpu").exe, "srv");
    ASSERT_EQ(c.models.size(), 2u);
    EXPECT_EQ(c.models[1].id, "n");
    EXPECT_FALSE(c.speech.has_value());

    const Asset asset = read_text<Asset>(R"({"url":"u","bytes":18446744073709551615,"sha256":""})");
    // The input has no exe member, so the field keeps the default set by the record.
    EXPECT_EQ(asset.exe, "llama-server.exe");
    EXPECT_EQ(asset.bytes, 18446744073709551615u);
}

TEST(JsonRecordText, DownloadListFaultsNameTheFieldAndPlace) {
    // The place depends on how far reading got. A missing field is noticed at the closing brace,
    // column 12 for {"schema":1}. A scalar is consumed before its type is refused, so "1" ends at
    // column 13, whereas an array is refused before its bracket, at column 10. A duplicate is
    // reported just before the colon, so a blank after the key moves it from 20 to 21. Unknown
    // members are skipped but must still be valid JSON.
    const Case cases[] = {
        {R"({"schema":1})", "missing field `runtime` at line 1 column 12"},
        {"{}", "missing field `schema` at line 1 column 2"},
        {R"({"schema":1,"schema":2})", "duplicate field `schema` at line 1 column 20"},
        {R"({"schema":1,"schema" :2})", "duplicate field `schema` at line 1 column 21"},
        {R"({"schema":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 13"},
        {R"({"schema":[1]})", "invalid type: sequence, expected u32 at line 1 column 10"},
        {R"({"schema":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {R"({"schema":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        {R"({"schema":1,"runtime":null})",
         "invalid type: null, expected struct AiRuntimeManifest at line 1 column 26"},
        {R"({"schema":1,"runtime":{"build":"b"},"models":null})",
         "invalid type: null, expected a sequence at line 1 column 49"},
        {R"({"schema":1,"runtime":{"build":"b"},"serial":null})",
         "invalid type: null, expected u64 at line 1 column 49"},
        {R"({"schema":1,"runtime":{"build":"b"},"speech":{}})", "missing field `build` at line 1 column 47"},
        {R"({"schema":1,"runtime":{"build":"b","backends":[]}})",
         "invalid type: sequence, expected a map at line 1 column 46"},
        {R"({"x":[1,}, "schema":1})", "expected value at line 1 column 9"},
        {R"({"x":{"a":1,}, "schema":1})", "trailing comma at line 1 column 13"},
        {R"({"x":tru})", "expected ident at line 1 column 9"},
        {"[1]", "invalid length 1, expected struct AiManifest with 5 elements at line 1 column 3"},
        {"[]", "invalid length 0, expected struct AiManifest with 5 elements at line 1 column 2"},
        {R"([1,{"build":"b"},[],0,null,5])", "trailing characters at line 1 column 28"},
        {R"([1,{"build":"b"},[],0,null,])", "trailing comma at line 1 column 28"},
        {"null", "invalid type: null, expected struct AiManifest at line 1 column 4"},
        {R"("m")", "invalid type: string \"m\", expected struct AiManifest at line 1 column 3"},
        {R"({"schema":1,"runtime":{"build":"b"}} x)", "trailing characters at line 1 column 38"},
        {R"({"schema":1,"runtime":{"build":"b"})", "EOF while parsing an object at line 1 column 35"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_error<Manifest>(c.text), c.error) << c.text;

    // The length in the message is not the number of elements given: ["b"] holds one and ["b",{}]
    // two, yet both report 2. It is the index of the first element that may not be left out; the
    // second one may.
    EXPECT_EQ(text_error<Speech>(R"(["b"])"),
              "invalid length 2, expected struct AiSpeechPack with 4 elements at line 1 column 5");
    EXPECT_EQ(text_error<Speech>(R"(["b",{}])"),
              "invalid length 2, expected struct AiSpeechPack with 4 elements at line 1 column 8");
    EXPECT_EQ(text_error<Asset>(R"({"exe":"e"})"), "missing field `url` at line 1 column 11");
    // A default covers an absent member only. An explicit null is still read as a string and
    // refused.
    EXPECT_EQ(text_error<Asset>(R"({"url":"u","bytes":1,"sha256":"s","exe":null})"),
              "invalid type: null, expected a string at line 1 column 44");
}

TEST(JsonRecordText, SkippedMembersAreNotDepthLimitedButReadFieldsAre) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // The unknown member is 300 levels deep, far past the limit of 127, yet it is skipped without
    // fault and the following id is still read.
    EXPECT_EQ(read_text<Model>(R"({"junk":)" + deep + R"(,"id":"m"})").id, "m");

    // The record's own object is the first level.
    auto overview_with_depth = [](int levels) {
        // The object counts as one level, so levels - 1 brackets follow. The argument must be at
        // least 1, as a negative count would turn into a huge string length.
        return R"({"ta_user_id":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_NO_THROW(read_text<Overview>(overview_with_depth(127)));
    // The prefix {"ta_user_id": is 14 bytes long and 127 brackets follow, so the bracket that
    // opens level 128 is at column 14 + 127 = 141.
    EXPECT_EQ(text_error<Overview>(overview_with_depth(128)), "recursion limit exceeded at line 1 column 141");
}

TEST(JsonRecordText, RepeatedFieldsAreRefusedUnlessTheRecordTakesTheLast) {
    // The first verdict is null and leaves the optional empty, but it still counts as seen.
    // Testing the field for a value would therefore not be enough to find duplicates.
    EXPECT_EQ(text_error<Submission>(R"({"question_id":"q","at_ms":1,"verdict":null,"verdict":true})"),
              "duplicate field `verdict` at line 1 column 53");
    EXPECT_EQ(read_text<Loose>(R"({"a":1,"a":2})").a, 2u);
    // An unknown key may repeat.
    EXPECT_EQ(read_text<Model>(R"({"x":1,"id":"m","x":2})").id, "m");
}

TEST(JsonRecordText, UnsignedFieldsTakeOnlyPlainWholeNumbers) {
    // An empty error marks input that must be accepted. The message separates two faults: -1 is an
    // integer outside the range, an invalid value, while -0, 3.0 and 1e3 are floating point by
    // their form, an invalid type, even though 1e3 is a whole number.
    const Case cases[] = {
        {"0", ""},
        {"18446744073709551615", ""},
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"-0", "invalid type: floating point `-0.0`, expected u64"},
        {"12.5", "invalid type: floating point `12.5`, expected u64"},
        {"3.0", "invalid type: floating point `3.0`, expected u64"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"("12")", "invalid type: string \"12\", expected u64"},
        {"null", "invalid type: null, expected u64"},
    };
    for (const Case& c : cases) {
        const std::string text = R"({"question_id":"q","at_ms":)" + c.text + "}";
        std::string got = text_error<Submission>(text);
        // The position is cut off so that one expected message serves both routes, as the value
        // route gives none.
        if (auto at = got.find(" at line "); at != std::string::npos) got.resize(at);
        EXPECT_EQ(got, c.error.empty() ? "(no error)" : c.error) << c.text;
        EXPECT_EQ(value_error<Submission>(text), c.error.empty() ? "(no error)" : c.error) << c.text;
    }
}

TEST(JsonRecordValue, AttemptOverviewInArrayForm) {
    // The fields of this record have defaults, so even an empty array is accepted, unlike the
    // manifest, which refuses one with "invalid length 0".
    const Overview empty = read_value<Overview>(parse("[]"));
    EXPECT_EQ(empty.id, "");
    EXPECT_TRUE(empty.user_id.is_null());
    EXPECT_FALSE(empty.passed);
    EXPECT_FALSE(empty.old_id.has_value());

    const Overview three = read_value<Overview>(parse(R"(["a",null,5])"));
    EXPECT_EQ(three.id, "a");
    EXPECT_EQ(three.test_id, "");
    EXPECT_EQ(three.user_id, Value(5));

    const Overview full = read_value<Overview>(parse(R"(["a","t",{"z":1,"a":2},true,0])"));
    // The user id is kept as a whole Value, so the inner object keeps its member order, z before
    // a, instead of being sorted.
    EXPECT_EQ(write(full.user_id), R"({"z":1,"a":2})");
    ASSERT_TRUE(full.old_id.has_value());
    EXPECT_EQ(*full.old_id, Value(0));
    // Read from an array, written as an object.
    EXPECT_EQ(write_text(full),
              R"({"ta_id":"a","ta_test_id":"t","ta_user_id":{"z":1,"a":2},"ta_passed":true,"ta_old_attempt_id":0})");

    // The first fault in reading order wins. With six elements the surplus is reported only once
    // the five fields have been read, so a "yes" in the boolean's place is named first. Object
    // members are checked in the order of the input, not of the fields: swapping ta_id and
    // ta_passed changes the message. Strings quoted in a message are escaped again.
    const Case cases[] = {
        {R"(["a",null,5,true,null,[1]])", "invalid length 6, expected fewer elements in array"},
        {R"(["a",null,5,"yes",null,[1]])", "invalid type: string \"yes\", expected a boolean"},
        {R"(["a",null,5,null])", "invalid type: null, expected a boolean"},
        {R"([5])", "invalid type: integer `5`, expected a string"},
        {R"([12.0])", "invalid type: floating point `12.0`, expected a string"},
        {R"([true])", "invalid type: boolean `true`, expected a string"},
        {R"([[]])", "invalid type: sequence, expected a string"},
        {R"([{}])", "invalid type: map, expected a string"},
        {R"({"ta_passed":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"ta_passed":1,"ta_id":2})", "invalid type: integer `1`, expected a boolean"},
        {R"({"ta_id":2,"ta_passed":1})", "invalid type: integer `2`, expected a string"},
        {"null", "invalid type: null, expected struct TestAttemptOverview"},
        {"-3", "invalid type: integer `-3`, expected struct TestAttemptOverview"},
        {R"("q\"\\\n")", "invalid type: string \"q\\\"\\\\\\n\", expected struct TestAttemptOverview"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_error<Overview>(c.text), c.error) << c.text;

    // Keys that differ in case or by a blank name no field.
    const Overview odd = read_value<Overview>(parse(R"({"TA_ID":5,"ta_id ":[],"ta_id":"x"})"));
    EXPECT_EQ(odd.id, "x");
    // An optional value reads null as none.
    EXPECT_FALSE(read_value<Overview>(parse(R"({"ta_old_attempt_id":null})")).old_id.has_value());
    // Only null means none; an empty string is a value and is kept as one.
    EXPECT_EQ(*read_value<Overview>(parse(R"({"ta_old_attempt_id":""})")).old_id, Value(""));
}

TEST(JsonRecordValue, NestedRecordsAndLists) {
    const Details d = read_value<Details>(parse("{}"));
    EXPECT_EQ(d.overview.id, "");
    EXPECT_TRUE(d.questions.empty());
    EXPECT_FALSE(d.attempts.has_value());

    // The outer record is an array while its parts mix both forms. A question whose q is null
    // reads as empty text, not as a fault.
    const Details mixed = read_value<Details>(
        parse(R"([["o"],[{"q":"a"},{"q":null}],[{"ta_id":"x"},["y"]],"n"])"));
    EXPECT_EQ(mixed.overview.id, "o");
    ASSERT_EQ(mixed.questions.size(), 2u);
    EXPECT_EQ(mixed.questions[1].text, "");
    ASSERT_TRUE(mixed.attempts.has_value());
    EXPECT_EQ((*mixed.attempts)[1].id, "y");

    // A question is read from an object only: the array ["a"] is refused, although overviews
    // accept arrays. As before, a wrong type inside the first element is reported ahead of a
    // surplus fifth element.
    const Case cases[] = {
        {R"({"overview":null})", "invalid type: null, expected struct TestAttemptOverview"},
        {R"({"questions":null})", "invalid type: null, expected a sequence"},
        {R"({"questions":{}})", "invalid type: map, expected a sequence"},
        {R"({"questions":[{},["a"]]})", "invalid type: sequence, expected struct TestV2Question"},
        {R"({"attempts":[{},{},{"ta_passed":null}]})", "invalid type: null, expected a boolean"},
        {R"([{},[],null,null,1])", "invalid length 5, expected fewer elements in array"},
        {R"([{"ta_id":1},[],null,null,1])", "invalid type: integer `1`, expected a string"},
        {R"({"note":5})", "invalid type: integer `5`, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_error<Details>(c.text), c.error) << c.text;
    // A plain list can be read at the top level as well. The message describes the bad element but
    // not its index.
    EXPECT_EQ(value_error<std::vector<Overview>>(R"([{},null])"),
              "invalid type: null, expected struct TestAttemptOverview");
}

TEST(JsonRecordValue, CommandArgumentRecord) {
    const Begin b = read_value<Begin>(parse(R"({"placement_id":"p","given_minutes":30,"extra":{"a":[]}})"));
    EXPECT_EQ(b.placement_id, "p");
    EXPECT_FALSE(b.cta_id.has_value());
    EXPECT_TRUE(b.context.is_null());
    // The fifth element, context, may be left out and then stays null, so four elements are
    // enough. given_minutes is the fourth and is required.
    const Begin arr = read_value<Begin>(parse(R"(["p",null,"h",30])"));
    EXPECT_EQ(arr.version_hash, std::optional<std::string>("h"));
    EXPECT_EQ(arr.given_minutes, 30u);

    // Required fields are checked in field order, so {} names placement_id although given_minutes
    // is absent as well. A key in another spelling, placementId, is merely unknown. In array form
    // cta_id may be null but not left out: ["p"] stops at index 1, and with three elements the
    // missing given_minutes is index 3.
    const Case cases[] = {
        {R"({"given_minutes":30})", "missing field `placement_id`"},
        {"{}", "missing field `placement_id`"},
        {R"({"placementId":"p","given_minutes":30})", "missing field `placement_id`"},
        {R"({"placement_id":"p"})", "missing field `given_minutes`"},
        {R"({"placement_id":null,"given_minutes":1})", "invalid type: null, expected a string"},
        {R"(["p",null,null])", "invalid length 3, expected struct BeginAttempt with 5 elements"},
        {R"(["p"])", "invalid length 1, expected struct BeginAttempt with 5 elements"},
        {R"(["p",null,null,30,null,1])", "invalid length 6, expected fewer elements in array"},
        {R"({"placement_id":"p","given_minutes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"placement_id":"p","given_minutes":-5})", "invalid value: integer `-5`, expected u32"},
        {R"({"placement_id":"p","given_minutes":30.0})", "invalid type: floating point `30.0`, expected u32"},
        {R"({"placement_id":"p","given_minutes":1e1})", "invalid type: floating point `10.0`, expected u32"},
        {R"({"placement_id":"p","given_minutes":"30"})", "invalid type: string \"30\", expected u32"},
        {R"("x")", "invalid type: string \"x\", expected struct BeginAttempt"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_error<Begin>(c.text), c.error) << c.text;
    // 4294967295 is the largest u32; the row with 4294967296 above is the first value past it.
    EXPECT_EQ(read_value<Begin>(parse(R"({"placement_id":"p","given_minutes":4294967295})")).given_minutes,
              4294967295u);
}

TEST(JsonRecord, CustomFieldRuleWorksForTextAndValue) {
    // The id field has its own reading rule, which takes a whole number or a string and stores
    // text, so 42 and "42" give the same id on both routes.
    for (const char* text : {R"({"id":42})", R"({"id":"42"})", "[42]"}) {
        EXPECT_EQ(read_text<Tagged>(text).id, "42") << text;
        EXPECT_EQ(read_value<Tagged>(parse(text)).id, "42") << text;
    }
    // A fraction is a number and so an invalid value, while a boolean is an invalid type. Both
    // messages end with the rule's own wording, "an id".
    EXPECT_EQ(value_error<Tagged>(R"({"id":1.5})"), "invalid value: floating point `1.5`, expected an id");
    EXPECT_EQ(text_error<Tagged>(R"({"id":true})"), "invalid type: boolean `true`, expected an id at line 1 column 10");
    // This is 2 to the power 63, one more than the largest i64, so it parses as an integer and
    // fails only at the range check.
    EXPECT_EQ(value_error<Tagged>(R"({"id":"x","delta":9223372036854775808})"),
              "invalid value: integer `9223372036854775808`, expected i64");
    const Tagged t = read_text<Tagged>(R"({"id":"x","delta":-9223372036854775808,"score":-0})");
    EXPECT_EQ(t.delta, INT64_MIN);
    // The -0 must arrive as negative zero; an ordinary comparison with 0.0 could not show a lost
    // sign.
    EXPECT_TRUE(std::signbit(t.score));
    // A floating point field also takes a whole number, whereas integer fields refuse 3.0.
    EXPECT_EQ(read_text<Tagged>(R"({"id":"x","score":7})").score, 7.0);
}

TEST(JsonSource, ReadingTheWrongTokenIsATypeError) {
    TextSource text(R"( "x" )");
    try {
        // The string is read before it is refused, so the message can quote it and the place is
        // its closing quote: one blank and three bytes make column 4.
        text.read_bool();
        FAIL();
    } catch (const ReadError& e) {
        EXPECT_EQ(e.context(), "invalid type: string \"x\", expected a boolean at line 1 column 4");
    }
    TextSource empty("");
    std::string s;
    EXPECT_THROW(empty.read_string(s), ReadError);
    Value v(5);
    ValueSource value(v);
    try {
        // The same mismatch on a Value gives the same kind of message, without a position.
        value.read_string(s);
        FAIL();
    } catch (const ReadError& e) {
        EXPECT_EQ(e.context(), "invalid type: integer `5`, expected a string");
    }
}

TEST(JsonRecordWrite, TextAndValueFormsAgreeByteForByte) {
    Details d;
    d.overview.id = "quote\" line\n é";
    d.overview.user_id = parse(R"({"b":[1,-2,2.5e-9],"a":null})");
    d.questions = {{"q1"}, {""}};
    const std::string without_attempts = write_text(d);
    // The two empty optionals are written differently: note appears as null, while attempts is
    // left out altogether.
    EXPECT_EQ(without_attempts,
              R"({"overview":{"ta_id":"quote\" line\n é","ta_test_id":"","ta_user_id":{"b":[1,-2,2.5e-9],"a":null},)"
              R"("ta_passed":false},"questions":[{"q":"q1"},{"q":""}],"note":null})");
    EXPECT_EQ(write(write_value(d)), without_attempts);

    // An empty list differs from no list: it must be written as [] and not dropped.
    d.attempts.emplace();
    EXPECT_NE(write_text(d).find(R"("attempts":[])"), std::string::npos);
    // Value(5.0) has to be written as 5.0. Written as 5 it would read back as u64 and no longer be
    // the same value.
    d.attempts->push_back(Overview{"x", "", Value(5.0), true, Value(0)});
    d.note = "";
    const std::string full = write_text(d);
    EXPECT_EQ(write(write_value(d)), full);

    // Reading what was written gives the record back.
    const Details back = read_text<Details>(full);
    // The records are compared through their written text, which covers the nested fields without
    // needing an equality operator for them.
    EXPECT_EQ(write_text(back), full);
    EXPECT_EQ(write_text(read_value<Details>(write_value(d))), full);
}

TEST(JsonRecordWrite, OptionalsAreNullOrLeftOut) {
    Submission s{"q", 7, std::nullopt};
    EXPECT_EQ(write_text(s), R"({"question_id":"q","at_ms":7,"verdict":null})");
    s.verdict = false;
    EXPECT_EQ(write_text(s), R"({"question_id":"q","at_ms":7,"verdict":false})");
    // The array stops before verdict, which is then empty, just as it is when null is given.
    EXPECT_EQ(read_text<Submission>(R"(["q",7])").verdict, std::nullopt);
    EXPECT_EQ(text_error<Submission>(R"(["q",7,null,1])"), "trailing characters at line 1 column 13");

    Manifest m;
    m.schema = 1;
    m.runtime.build = "b";
    // Indexing creates both map entries on first use. The asset sets three members, so exe keeps
    // its default, and the expected text shows that defaults are written out.
    m.runtime.backends["x"]["cpu"] = Asset{"u", 3, "h"};
    EXPECT_EQ(write_text(m),
              R"({"schema":1,"runtime":{"build":"b","backends":{"x":{"cpu":{"url":"u","bytes":3,"sha256":"h",)"
              R"("exe":"llama-server.exe"}}}},"models":[],"serial":0,"speech":null})");
}

}  // namespace
}  // namespace velquor::json
