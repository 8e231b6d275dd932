/*
 * Pins down how a ChatRequest is read from JSON: which shapes are accepted, what omitted fields
 * become, and the exact wording of refusals. The first two tests read valid text and compare
 * fields or whole requests, covering both the keyed object and the positional array. The failure
 * table goes through error_of, which turns a ReadError into a plain string to compare. The last
 * test reads through json::read_arg instead, where the same failure gains the command and argument
 * names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "types/ai/chat_request.hpp"
#include "util/json/args.hpp"
#include "util/json/reader.hpp"

namespace velquor::types::ai {
namespace {

// The way the dispatcher reads it: a parsed value, no place in the message.
ChatRequest read_request(std::string_view text) { return json::read_value<ChatRequest>(json::parse(text)); }

// Returns "(read)" when the text is accepted, so a case that wrongly succeeds shows up as a
// message mismatch. Only ReadError is caught; another exception type escapes and fails the calling
// test.
std::string error_of(std::string_view text) {
    try {
        (void)read_request(text);
    } catch (const json::ReadError& e) {
        return e.message();
    }
    return "(read)";
}

TEST(ChatRequest, SmallestObjectAndItsArrayForm) {
    const ChatRequest r = read_request(R"({"requestId":"r1","system":"","prompt":"Hi"})");
    EXPECT_EQ(r.request_id, "r1");
    EXPECT_EQ(r.system, "");
    EXPECT_EQ(r.prompt, "Hi");
    EXPECT_TRUE(r.history.empty());
    EXPECT_FALSE(r.max_tokens || r.temperature || r.json_schema);
    EXPECT_FALSE(r.background);
    // Positions left off the end of the array take the same defaults as absent keys.
    EXPECT_EQ(read_request(R"(["r1","","Hi"])"), r);
    // The unknown key `model` is skipped, and null counts as absent for these three optional
    // fields.
    EXPECT_EQ(read_request(R"({"requestId":"r1","system":"","prompt":"Hi","model":{"any":[1]},"maxTokens":null,)"
                   R"("temperature":null,"jsonSchema":null})"),
              r);
}

TEST(ChatRequest, OptionsAndHistory) {
    // 4294967295 is the largest u32. The history mixes a positional turn with a keyed one, whose
    // unknown key is ignored.
    const ChatRequest r = read_request(R"({"requestId":"r","system":"s","prompt":"p","maxTokens":4294967295,"temperature":1,)"
                               R"("jsonSchema":{},"background":true,"history":[["user","Hi"],)"
                               R"({"role":"assistant","text":"Hello","extra":1}]})");
    EXPECT_EQ(r.max_tokens, 4294967295u);
    ASSERT_TRUE(r.temperature);
    EXPECT_EQ(*r.temperature, 1.0f);
    ASSERT_TRUE(r.json_schema);
    EXPECT_TRUE(r.json_schema->is_object());
    EXPECT_TRUE(r.background);
    EXPECT_EQ(r.history, (std::vector<ChatTurn>{{"user", "Hi"}, {"assistant", "Hello"}}));
    // Zero is kept as a present value, distinct from no limit.
    EXPECT_EQ(read_request(R"(["r","s","p",[],0,0.7,"schema",false])").max_tokens, 0u);
    EXPECT_EQ(*read_request(R"(["r","s","p",[],0,0.7])").temperature, 0.7f);
    // 1e300 fits a double but not a float, so it is read as infinity and not refused.
    EXPECT_EQ(*read_request(R"(["r","s","p",[],0,1e300])").temperature, INFINITY) << "beyond the float range";
    EXPECT_EQ(read_request(R"(["r","s","p",[],null,null,[1,2]])").json_schema, json::Value(json::Array{1, 2}));
}

TEST(ChatRequest, ReadFailures) {
    // Holds the three required fields without braces, so each `with` case can fail only on what it
    // appends.
    const std::string_view base = R"("requestId":"r","system":"s","prompt":"p")";
    auto with = [&](std::string_view extra) { return "{" + std::string(base) + "," + std::string(extra) + "}"; };
    // Unlike the optional fields, `background` and `history` refuse null. When several fields are
    // missing, the message names just one: `{"system":"s"}` also lacks `prompt`, yet reports
    // `requestId`.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"requestId":"r","prompt":"p"})", "missing field `system`"},
        {R"({"system":"s"})", "missing field `requestId`"},
        {R"({"requestId":null,"system":"s","prompt":"p"})", "invalid type: null, expected a string"},
        {with(R"("maxTokens":-1)"), "invalid value: integer `-1`, expected u32"},
        {with(R"("maxTokens":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
        {with(R"("maxTokens":2.5)"), "invalid type: floating point `2.5`, expected u32"},
        {with(R"("maxTokens":5.0)"), "invalid type: floating point `5.0`, expected u32"},
        {with(R"("temperature":"hot")"), R"(invalid type: string "hot", expected f32)"},
        {with(R"("background":null)"), "invalid type: null, expected a boolean"},
        {with(R"("history":null)"), "invalid type: null, expected a sequence"},
        {with(R"("history":[{"role":"user"}])"), "missing field `text`"},
        {with(R"("history":[{"text":"x"}])"), "missing field `role`"},
        {with(R"("history":[["user"]])"), "invalid length 1, expected struct ChatTurn with 2 elements"},
        {with(R"("history":[["user","a","b"]])"), "invalid length 3, expected fewer elements in array"},
        {with(R"("history":["user"])"), R"(invalid type: string "user", expected struct ChatTurn)"},
        {R"(["r1","sys"])", "invalid length 2, expected struct ChatRequest with 8 elements"},
        {R"(["r","s","p",[],null,null,null,false,1])", "invalid length 9, expected fewer elements in array"},
        {R"("hello")", R"(invalid type: string "hello", expected struct ChatRequest)"},
        {"5", "invalid type: integer `5`, expected struct ChatRequest"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(ChatRequest, RefusedAsTheCommandsArgument) {
    json::Value args = json::parse(R"({"request":{"requestId":"r"}})");
    try {
        (void)json::read_arg<ChatRequest>(&args.as_object(), "ai_chat", "request");
        // Reached only if the read succeeds; FAIL returns from the test without throwing, so the
        // handler below never sees it.
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.context(), "invalid args `request` for command `ai_chat`: missing field `system`");
    }
}

}  // namespace
}  // namespace velquor::types::ai
