/*
 * Checks the arguments of two commands at two levels. The records are first read by themselves
 * from a parsed json::Value, through begin, outcome and value_error, which fixes the accepted
 * shapes and the bare refusal messages. The last test then reads them out of a whole argument
 * object, where call_error captures the full text, and the bare message reappears behind a prefix
 * naming the argument and the command. A changed record message therefore breaks tests at both
 * levels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/record_reading.hpp"
#include "types/attempts/command_args.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"

namespace velquor::types::attempts {
namespace {

using testing::value_error;

constexpr std::string_view kBegin = "offline_attempt_begin";
constexpr std::string_view kApply = "offline_attempt_apply_outcome";

// What the front end would see for the call's argument object.
template <class F>
std::string call_error(std::string_view args_text, F read) {
    // Kept in a local because read receives a pointer into it, so the parsed value has to outlive
    // the call.
    json::Value args = json::parse(args_text);
    try {
        (void)read(&args.as_object());
    } catch (const Error& e) {
        // Only Error is turned into text; an exception of another type leaves the helper and fails
        // the test.
        return e.full_text();
    }
    // Marker for a read that did not throw, so one string comparison covers success and failure
    // alike.
    return "(read)";
}

// Both helpers let exceptions through, so they suit texts expected to read; refusals go through
// value_error.
BeginAttempt begin(std::string_view input) { return json::read_value<BeginAttempt>(json::parse(input)); }
SyncOutcome outcome(std::string_view text) { return json::read_value<SyncOutcome>(json::parse(text)); }

TEST(BeginAttempt, ObjectAndArrayForms) {
    // Without a context member the record compares equal to one built with an empty initializer,
    // so absence needs no special handling by the caller.
    EXPECT_EQ(begin(R"({"placement_id":"p","given_minutes":30})"), (BeginAttempt{"p", std::nullopt, std::nullopt, 30, {}}));
    // Unknown members are skipped, and placementId is one of them: its "x" does not reach
    // placement_id, which keeps the empty text it was given. An explicit null cta_id reads as
    // none, and context keeps its members in the order read, b before a.
    const BeginAttempt full = begin(R"({"context":{"b":1,"a":2},"given_minutes":0,"version_hash":"v","cta_id":null,)"
                                    R"("placement_id":"","extra":[{}],"placementId":"x"})");
    EXPECT_EQ(full.placement_id, "");
    EXPECT_FALSE(full.cta_id);
    EXPECT_EQ(full.version_hash, "v");
    EXPECT_EQ(json::write(full.context), R"({"b":1,"a":2})");
    EXPECT_EQ(begin(R"(["p",null,null,30])"), (BeginAttempt{"p", std::nullopt, std::nullopt, 30, {}}));
    // 4294967295 is 2^32 - 1, the largest given_minutes that fits; the refusals below start at the
    // next number.
    EXPECT_EQ(begin(R"(["p","c","v",4294967295,[1]])"),
              (BeginAttempt{"p", "c", "v", 4294967295u, json::Value(json::Array{1})}));
}

// In array form the reader stops at the first element it cannot do without, and the length
// reported is that position. The optional cta_id and version_hash need an explicit null here
// although an object may omit them, so ["p"] fails at length 1. Only context, the last member, may
// be left off.
TEST(BeginAttempt, Refusals) {
    // Two kinds of number refusal are kept apart: an integer outside the range, such as -5 or
    // 4294967296, is an invalid value, while a number with a fraction or exponent is an invalid
    // type. The latter is shown as the parsed number, so 1e1 appears as 10.0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"given_minutes":30})", "missing field `placement_id`"},
        {"{}", "missing field `placement_id`"},
        {R"({"placementId":"p","given_minutes":30})", "missing field `placement_id`"},
        {R"({"placement_id":"p"})", "missing field `given_minutes`"},
        {R"({"placement_id":null,"given_minutes":1})", "invalid type: null, expected a string"},
        {R"({"placement_id":"p","given_minutes":null})", "invalid type: null, expected u32"},
        {R"({"placement_id":"p","cta_id":5,"given_minutes":1})", "invalid type: integer `5`, expected a string"},
        {R"({"placement_id":"p","given_minutes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"placement_id":"p","given_minutes":-5})", "invalid value: integer `-5`, expected u32"},
        {R"({"placement_id":"p","given_minutes":30.0})", "invalid type: floating point `30.0`, expected u32"},
        {R"({"placement_id":"p","given_minutes":1e1})", "invalid type: floating point `10.0`, expected u32"},
        {R"({"placement_id":"p","given_minutes":"30"})", R"(invalid type: string "30", expected u32)"},
        {"[]", "invalid length 0, expected struct BeginAttempt with 5 elements"},
        {R"(["p"])", "invalid length 1, expected struct BeginAttempt with 5 elements"},
        {R"(["p",null,null])", "invalid length 3, expected struct BeginAttempt with 5 elements"},
        {R"(["p",null,null,1,null,null])", "invalid length 6, expected fewer elements in array"},
        {R"("p")", R"(invalid type: string "p", expected struct BeginAttempt)"},
        {"null", "invalid type: null, expected struct BeginAttempt"},
        {"1.5", "invalid type: floating point `1.5`, expected struct BeginAttempt"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(value_error<BeginAttempt>(text), message);
    }
}

TEST(SyncOutcome, ObjectAndArrayForms) {
    EXPECT_EQ(outcome(R"({"state":"open","revision":3})"), (SyncOutcome{"open", {}, {}, {}, 3}));
    // An explicit null result and an absent one must give equal records.
    EXPECT_EQ(outcome(R"({"state":"open","revision":3,"result":null})"), outcome(R"({"state":"open","revision":3})"));
    const SyncOutcome ended = outcome(R"({"revision":18446744073709551615,"result":{"marks":[1,2]},"reason":"r",)"
                                      R"("server_started_at":"2024-01-01","state":"ended","x":1})");
    EXPECT_EQ(ended, (SyncOutcome{"ended", "r", "2024-01-01", json::parse(R"({"marks":[1,2]})"), 18446744073709551615u}));
    EXPECT_EQ(outcome(R"(["open",null,null,null,2])"), (SyncOutcome{"open", {}, {}, {}, 2}));
    EXPECT_EQ(outcome(R"(["Open","why",null,null,0])").reason, "why") << "any state text reads";
}

// Here reason, server_started_at and result may be missing from an array too, so the length
// reported is the position of revision and not the number of elements given: ["open"] yields 4. In
// ["open",null,null,2] the 2 is taken as result, which again leaves revision without an element.
TEST(SyncOutcome, Refusals) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"state":"open"})", "missing field `revision`"},
        {R"({"revision":3})", "missing field `state`"},
        {"{}", "missing field `state`"},
        {R"({"state":null,"revision":3})", "invalid type: null, expected a string"},
        {R"({"state":"open","revision":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"state":"open","revision":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"state":"open","reason":true,"revision":1})", "invalid type: boolean `true`, expected a string"},
        {"[]", "invalid length 0, expected struct SyncOutcome with 5 elements"},
        {R"(["open"])", "invalid length 4, expected struct SyncOutcome with 5 elements"},
        {R"(["open",null,null,2])", "invalid length 4, expected struct SyncOutcome with 5 elements"},
        {R"(["open",null,null,null,2,0])", "invalid length 6, expected fewer elements in array"},
        {R"("open")", R"(invalid type: string "open", expected struct SyncOutcome)"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(value_error<SyncOutcome>(text), message);
    }
}

// The argument key is input for one command and outcome for the other, and it appears in the
// prefix along with the command name passed by the caller.
TEST(CommandArgs, TheShellsTexts) {
    // With the key itself absent there is no record message to quote, so the text after the prefix
    // names the command a second time and the missing key.
    EXPECT_EQ(call_error(R"({"userId":1})", [](json::Object* a) { return read_begin_attempt_arg(a, kBegin); }),
              "invalid args `input` for command `offline_attempt_begin`: command offline_attempt_begin missing "
              "required key input");
    EXPECT_EQ(call_error(R"({"input":{"given_minutes":1}})",
                         [](json::Object* a) { return read_begin_attempt_arg(a, kBegin); }),
              "invalid args `input` for command `offline_attempt_begin`: missing field `placement_id`");
    EXPECT_EQ(call_error(R"({"input":{"placement_id":"p","given_minutes":-5}})",
                         [](json::Object* a) { return read_begin_attempt_arg(a, kBegin); }),
              "invalid args `input` for command `offline_attempt_begin`: invalid value: integer `-5`, expected u32");
    EXPECT_EQ(call_error(R"({"outcome":{"state":null,"revision":1}})",
                         [](json::Object* a) { return read_sync_outcome_arg(a, kApply); }),
              "invalid args `outcome` for command `offline_attempt_apply_outcome`: invalid type: null, expected a string");
    // The array form is accepted inside an argument object as well, not just when the record is
    // read alone.
    EXPECT_EQ(call_error(R"({"outcome":["open",null,null,null,1]})",
                         [](json::Object* a) { return read_sync_outcome_arg(a, kApply); }),
              "(read)");
}

}  // namespace
}  // namespace velquor::types::attempts
