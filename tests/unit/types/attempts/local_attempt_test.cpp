/*
 * Guards the saved form of an attempt record, where reading and writing must agree to the byte.
 * Two texts feed the tests: kFull, with every member filled and in written order, and kRequired,
 * the smallest that reads. The helpers with, plus and without derive variants from kRequired,
 * which then go through parse_local_attempt or reads. Accepted texts are written again with
 * write_local_attempt and compared, so a change to member order, number spelling or defaults shows
 * up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/record_reading.hpp"
#include "types/attempts/local_attempt.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::types::attempts {
namespace {

using testing::reads;

// A record as save writes it, every kind of member filled.
const std::string kFull =
    R"({"id":"01HZX3T5Q0000000000000000Z","placement_id":"pl-7","cta_id":"cta","version_hash":"v3",)"
    R"("given_minutes":30,"status":"ENDED","started_at_ms":-5,"server_started_at":"2024-05-01T10:00:00Z",)"
    R"("elapsed_ms":1800000,"last_wall_ms":1714557600000,"flags":["CLOCK_CHANGED"],)"
    R"("answers":{"S1|Q1":{"section_id":"S1","question_id":"Q1","answered":"B","at_ms":10},)"
    R"("S1|Q2":{"section_id":"S1","question_id":"Q2","answered":"A,C","at_ms":20}},)"
    R"("code_drafts":{"Q9|c":"int x;","Q9|python":"x = \"é\"\n"},)"
    R"("code_submissions":[{"section_id":"C","question_id":"Q9","language":"c","code":"int x;","at_ms":30,"verdict":true}],)"
    R"("marked":["Q2"],"end_reason":"TIME_UP",)"
    R"("result":{"total_marks":3.0,"marks_obtained":1.5,"attempted":2,"correct_count":1,"percentage":50.0,)"
    R"("accuracy":50.0,"sections":[{"section_id":"S1","title":"Aptitude","total_marks":3,"attempted":2,)"
    R"("correct":1,"marks_obtained":1.5,"question_source":"MCQ","pending":0}],"coding_pending":false},)"
    R"("context":{"z":1,"a":[true,null,2.5],"n":-3},"revision":4,"synced_revision":2,"sync_state":"refused",)"
    R"("sync_reason":"late","server_result":{"score":7},"synced_at_ms":1714557700000})";

// The smallest record: only the required members.
const std::string kRequired =
    R"({"id":"A","placement_id":"p","given_minutes":0,"status":"STARTED","started_at_ms":0,"elapsed_ms":0,)"
    R"("last_wall_ms":0,"flags":[],"answers":{},"marked":[],"context":null,"revision":1,"synced_revision":0,)"
    R"("sync_state":"waiting"})";

// kRequired with `member` set to the value (parsed, so at most 127 levels deep).
std::string with(std::string_view member, std::string_view value) {
    // The value is parsed and written again, so its spelling may change on the way: 1e2, for
    // example, comes out as 100.0. A name already in kRequired is replaced, so this helper cannot
    // produce a repeated member.
    json::Value v = json::parse(kRequired);
    v.as_object().insert_or_assign(std::string(member), json::parse(value));
    return json::write(v);
}
// kRequired with one more member, its value spliced in as text.
std::string plus(std::string_view member, std::string_view value_text) {
    // Drops the closing brace and puts it back after the new member, which relies on kRequired
    // ending in exactly that brace. The value is not parsed here, so it may be nested deeper than
    // json::parse allows.
    return kRequired.substr(0, kRequired.size() - 1) + ",\"" + std::string(member) + "\":" + std::string(value_text) + "}";
}
std::string without(std::string_view member) {
    json::Value v = json::parse(kRequired);
    v.as_object().erase(member);
    return json::write(v);
}

TEST(LocalAttempt, SaveReadSaveGivesTheSameBytes) {
    const LocalAttempt a = parse_local_attempt(kFull);
    // Equality with kFull itself means that any change to the order or spelling of the written
    // members must be made in kFull too. The whole numbers there differ on purpose: the result's
    // total_marks is written 3.0, the section's is 3.
    EXPECT_EQ(write_local_attempt(a), kFull);
    EXPECT_EQ(parse_local_attempt(write_local_attempt(a)), a);
    EXPECT_EQ(a.started_at_ms, -5);
    EXPECT_EQ(a.code_drafts.at("Q9|python"), "x = \"é\"\n");
    EXPECT_EQ(a.result->sections.at(0).marks_obtained, 1.5);
}

// kRequired leaves out ten of the 24 members. All ten are written back: the two code collections
// as an empty object and an empty array, the other eight as null. A saved record therefore has the
// full set of members whatever the text it was read from.
TEST(LocalAttempt, AbsentOptionalsReadAsNoneAndAreWrittenAsNull) {
    const LocalAttempt a = parse_local_attempt(kRequired);
    EXPECT_TRUE(a.code_drafts.empty());
    EXPECT_TRUE(a.code_submissions.empty());
    EXPECT_TRUE(a.context.is_null());
    EXPECT_EQ(write_local_attempt(a),
              R"({"id":"A","placement_id":"p","cta_id":null,"version_hash":null,"given_minutes":0,"status":"STARTED",)"
              R"("started_at_ms":0,"server_started_at":null,"elapsed_ms":0,"last_wall_ms":0,"flags":[],"answers":{},)"
              R"("code_drafts":{},"code_submissions":[],"marked":[],"end_reason":null,"result":null,"context":null,)"
              R"("revision":1,"synced_revision":0,"sync_state":"waiting","sync_reason":null,"server_result":null,)"
              R"("synced_at_ms":null})");
    EXPECT_EQ(parse_local_attempt(with("cta_id", "null")), a);
    EXPECT_EQ(parse_local_attempt(with("server_result", "null")), a);
    // The unknown member leaves no trace in the record, so it would be lost on the next save.
    EXPECT_EQ(parse_local_attempt(plus("unknown", R"({"deep":[1,[2,{"x":3}]]})")), a);
}

TEST(LocalAttempt, OtherShapesAreBroughtToTheWrittenForm) {
    // Members in another order, white space, a repeated map key, other number spellings in context.
    const std::string text = R"(
      { "sync_state":"waiting", "synced_revision":0, "revision":1,
        "context": {"z": 1.50, "a": 10, "b": 1e2, "z": 2e3},
        "marked":[], "answers": {"a|1":{"section_id":"a","question_id":"1","answered":"x","at_ms":1},
                                 "B|1":{"section_id":"B","question_id":"1","answered":"y","at_ms":2},
                                 "a|1":{"section_id":"a","question_id":"1","answered":"z","at_ms":3}},
        "flags":[], "last_wall_ms":0, "elapsed_ms":0, "started_at_ms":0, "status":"STARTED",
        "given_minutes":0, "placement_id":"p", "id":"A" }
    )";
    // Two rules for repeats meet in this text. In answers the later a|1 replaces the earlier one
    // and the keys are then sorted, while in context the second z changes the value but stays in
    // first place, giving z, a, b with z as 2000.0.
    const std::string written = write_local_attempt(parse_local_attempt(text));
    // Byte order of keys: "B|1" before "a|1"; the later repeat wins.
    EXPECT_NE(written.find(R"("answers":{"B|1":{"section_id":"B","question_id":"1","answered":"y","at_ms":2},)"
                           R"("a|1":{"section_id":"a","question_id":"1","answered":"z","at_ms":3}})"),
              std::string::npos)
        << written;
    // Context keeps the order read; a repeated member keeps its first place and its last value.
    EXPECT_NE(written.find(R"("context":{"z":2000.0,"a":10,"b":100.0})"), std::string::npos) << written;
    // The written form is a fixed point: reading and writing it once more changes nothing.
    EXPECT_EQ(write_local_attempt(parse_local_attempt(written)), written);
}

TEST(LocalAttempt, MapKeysInByteOrder) {
    LocalAttempt a = parse_local_attempt(kRequired);
    // Chosen so that byte order differs from other plausible orders: S10 comes before S2 because
    // '1' is less than '2', and é comes after Z because its first UTF-8 byte is above the ASCII
    // range.
    for (std::string key : {"S2|Q1", "S10|Q1", "é|Q", "Z|Q"})
        a.answers[key] = LocalAnswer{key.substr(0, key.find('|')), "Q", "A", 0};
    // Parsing keeps members in the order of the text, so the keys collected below show the order
    // in which they were written.
    const json::Value v = json::parse(write_local_attempt(a));
    std::vector<std::string> keys;
    for (const json::Member& m : v.find("answers")->as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"S10|Q1", "S2|Q1", "Z|Q", "é|Q"}));
}

TEST(LocalAttempt, RefusedTexts) {
    // Optional and nullable are separate matters here. Context must be present but may be null, as
    // in kRequired; code_drafts and code_submissions may be absent but not null; flags, answers
    // and marked must be present and not null. The repeated status and id are built by putting a
    // member in front of kRequired without its opening brace, since with would replace the
    // existing one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {without("flags"), "flags missing"},
        {without("answers"), "answers missing"},
        {without("marked"), "marked missing"},
        {without("context"), "context missing"},
        {with("flags", "null"), "flags null"},
        {with("answers", "null"), "answers null"},
        {with("answers", "[]"), "answers as array"},
        {with("code_drafts", "null"), "code_drafts null"},
        {with("code_drafts", R"({"q|c":5})"), "draft not a text"},
        {with("code_submissions", "null"), "code_submissions null"},
        {with("marked", "[null]"), "null inside marked"},
        {with("given_minutes", "4294967296"), "given_minutes too large"},
        {with("given_minutes", "-1"), "given_minutes negative"},
        {with("given_minutes", "30.0"), "given_minutes 30.0"},
        {with("given_minutes", "3e1"), "given_minutes 3e1"},
        {with("elapsed_ms", "-5"), "elapsed_ms negative"},
        {with("elapsed_ms", "-0"), "elapsed_ms minus zero"},
        {with("started_at_ms", "9223372036854775808"), "started_at_ms too large"},
        {with("started_at_ms", "\"5\""), "started_at_ms as text"},
        {with("synced_at_ms", "1.5"), "synced_at_ms fraction"},
        {with("answers", R"({"s|q":{"section_id":null,"question_id":"q","answered":"a","at_ms":1}})"), "bad answer"},
        {with("answers", R"({"s|q":{"section_id":"s","question_id":"q","answered":"a","at_ms":"1"}})"), "at_ms text"},
        {with("result", R"({"total_marks":1})"), "bad result"},
        {R"({"status":"STARTED",)" + kRequired.substr(1), "status twice"},
        {R"({"id":"A",)" + kRequired.substr(1), "id twice"},
        {kRequired + "x", "trailing character"},
        {kRequired + kRequired, "second value"},
        {"", "empty text"},
        {"null", "null"},
        {R"("A")", "a string"},
        {"5", "a number"},
        {"true", "true"},
    };
    // Only the refusal is checked, not its message; the second half of each pair is a label for
    // the failure output.
    for (const auto& [text, why] : cases) EXPECT_FALSE(reads<LocalAttempt>(text)) << why << ": " << text;

    // The accepted side of the limits: 2^32 - 1 for given_minutes, the lowest signed 64-bit number
    // for synced_at_ms, and white space after the record, where the cases above refuse other
    // trailing text.
    EXPECT_TRUE(reads<LocalAttempt>(with("given_minutes", "4294967295")));
    EXPECT_TRUE(reads<LocalAttempt>(with("synced_at_ms", "-9223372036854775808")));
    EXPECT_TRUE(reads<LocalAttempt>(kRequired + " \t\r\n"));
}

TEST(LocalAttempt, ArrayFormNeedsAll24Elements) {
    // The array form takes its elements in member order, so the values of kFull, which is in
    // written order, can be used as they stand.
    const json::Value object = json::parse(kFull);
    json::Array elements;
    for (const json::Member& m : object.as_object()) elements.push_back(m.value);
    // Stops the test if a member was added to or removed from kFull, because the lengths 23, 24
    // and 25 below are counted around this number.
    ASSERT_EQ(elements.size(), 24u);

    auto array_text = [&](std::size_t n) {
        // Takes the first n elements and fills up with nulls past the end, so 25 gives the
        // complete record plus one surplus null. The cast is there because iterator offsets are
        // signed.
        json::Array a(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(std::min(n, elements.size())));
        while (a.size() < n) a.push_back(json::Value(nullptr));
        return json::write(json::Value(std::move(a)));
    };
    EXPECT_EQ(json::read_text<LocalAttempt>(array_text(24)), parse_local_attempt(kFull));
    // The element left out is synced_at_ms. An object may omit it, but an array may not, even
    // though it comes last.
    EXPECT_FALSE(reads<LocalAttempt>(array_text(23)));
    EXPECT_FALSE(reads<LocalAttempt>(array_text(25)));
    EXPECT_FALSE(reads<LocalAttempt>(array_text(12))) << "ends before code_drafts: marked is missing";
}

TEST(LocalAttempt, NestingOf128LevelsIsRefusedOnlyWhereRead) {
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The record's own object is the first level.
    EXPECT_TRUE(reads<LocalAttempt>(with("context", nested(126))));
    // One level for the record and 127 for the arrays make 128, one more than is accepted; the 126
    // above make 127 and still read. The value alone stays within what json::parse takes inside
    // with, so the refusal comes from reading the record.
    EXPECT_FALSE(reads<LocalAttempt>(with("context", nested(127))));
    // This needs plus, since with would have to parse the 300 levels first. The limit applies to
    // values that are kept, and an unknown member is passed over.
    EXPECT_TRUE(reads<LocalAttempt>(plus("unknown", nested(300)))) << "a skipped member is not limited";
}

}  // namespace
}  // namespace velquor::types::attempts
