/*
 * Checks how command arguments are read by key into typed values, and the exact text of each
 * refusal. Most cases parse a small JSON text, ask for one key as one type and compare the
 * message, which names the key, the command and the reason. The second test covers what optional
 * and raw JSON arguments accept instead.
 */
#include "util/json/args.hpp"

#include <gtest/gtest.h>

#include "util/json/reader.hpp"

namespace velquor::json {
namespace {

// Returns the refusal's text, or a fixed marker when nothing was thrown, so a value wrongly
// accepted shows up as a mismatch.
template <class T>
std::string arg_error(const char* args_text, const char* command, const char* key) {
    Value args = parse(args_text);
    try {
        // Arguments that are not an object are passed as null, which is why [1] gives the same
        // missing-key text as {}.
        read_arg<T>(args.is_object() ? &args.as_object() : nullptr, command, key);
    } catch (const velquor::Error& e) {
        return e.context();
    }
    return "(no error)";
}

TEST(JsonArgs, RefusalsCarryKeyCommandAndReason) {
    EXPECT_EQ(arg_error<std::string>(R"({"path":5})", "read_text_file", "path"),
              "invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(arg_error<std::string>("{}", "offline_vault_get", "key"),
              "invalid args `key` for command `offline_vault_get`: command offline_vault_get missing required key key");
    EXPECT_EQ(arg_error<std::string>("[1]", "offline_vault_get", "key"),
              "invalid args `key` for command `offline_vault_get`: command offline_vault_get missing required key key");
    // A key that is present with null is refused for its type, not as missing.
    EXPECT_EQ(arg_error<std::string>(R"({"key":null})", "offline_vault_get", "key"),
              "invalid args `key` for command `offline_vault_get`: invalid type: null, expected a string");
    // The spelling decides: 12.0 is whole, yet it counts as floating point and is no i64.
    EXPECT_EQ(arg_error<std::int64_t>(R"({"userId":12.0})", "offline_attempt_state", "userId"),
              "invalid args `userId` for command `offline_attempt_state`: invalid type: floating point `12.0`, expected i64");
    EXPECT_EQ(arg_error<std::int64_t>(R"({"userId":"12"})", "offline_attempt_state", "userId"),
              "invalid args `userId` for command `offline_attempt_state`: invalid type: string \"12\", expected i64");
    // One more than the largest i64. It is still an integer, so the value is refused and not the
    // type.
    EXPECT_EQ(arg_error<std::int64_t>(R"({"userId":9223372036854775808})", "offline_attempt_state", "userId"),
              "invalid args `userId` for command `offline_attempt_state`: invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(arg_error<std::uint64_t>(R"({"acceptedBytes":-1})", "speech_download", "acceptedBytes"),
              "invalid args `acceptedBytes` for command `speech_download`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(bytes_payload("get_theme", "k"),
              "command get_theme expected a value for key k but the IPC call used a bytes payload");
}

TEST(JsonArgs, OptionalAndValueArguments) {
    Value args = parse(R"({"userId":12,"modelId":null,"payload":null,"explicit":true,"extra":[1]})");
    Object* a = &args.as_object();
    EXPECT_EQ(read_arg<std::int64_t>(a, "c", "userId"), 12);
    EXPECT_EQ(read_arg<std::optional<std::string>>(a, "c", "modelId"), std::nullopt);
    EXPECT_EQ(read_arg<std::optional<std::string>>(a, "c", "absent"), std::nullopt);
    EXPECT_EQ(read_arg<std::optional<bool>>(a, "c", "explicit"), std::optional<bool>(true));
    // A raw value takes null as it is, but its key must be there, as the last check shows. An
    // optional accepts both null and a missing key.
    EXPECT_TRUE(read_arg<Value>(a, "c", "payload").is_null());
    EXPECT_EQ(read_arg<std::optional<std::string>>(nullptr, "c", "x"), std::nullopt);
    EXPECT_THROW(read_arg<Value>(a, "c", "absent"), velquor::Error);
}

}  // namespace
}  // namespace velquor::json
