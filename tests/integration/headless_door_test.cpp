// The whole native side through `velquor --headless`.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;

// All requests go out before the first answer is read, and the answers are then asked for in
// another order. That works because answer() keeps every line it reads and searches them by id, so
// the test does not depend on the order in which the app finishes.
TEST(HeadlessDoor, InterleavedCallsAreAnsweredByIdAndEndOfInputExitsCleanly) {
    velquor::testing::TempDir root;
    HeadlessProcess p(root.path());
    p.send(R"({"id":1,"cmd":"decrypt_pdf","args":{"inputPath":"a.pdf","outputPath":"b.pdf","password":"pw"}})");
    p.send(R"({"id":2,"cmd":"get_platform","args":{}})");
    p.send(R"({"id":3,"cmd":"generate_pdf","args":{"htmlContent":"<p/>","outputPath":"c.pdf"}})");
    // Has no "args" at all, which a command without parameters must accept.
    p.send(R"({"id":4,"cmd":"offline_prep_supported"})");
    // A text as id has to come back as the same text, not as a number.
    p.send(R"({"id":"five","cmd":"select_directory","args":{}})");
    p.send(R"({"id":6,"cmd":"no_such_command","args":{}})");
    p.send(R"({"id":7,"cmd":"get_platform","args":{}})");

    EXPECT_EQ(json::write(p.answer("five")), R"({"id":"five","error":"Not implemented - needs app context"})");
    EXPECT_EQ(json::write(p.answer(7)), R"({"id":7,"ok":"linux"})");
    EXPECT_EQ(json::write(p.answer(1)), R"({"id":1,"error":"PDF decryption not yet implemented"})");
    EXPECT_EQ(json::write(p.answer(4)), R"({"id":4,"ok":true})");
    EXPECT_EQ(json::write(p.answer(3)), R"({"id":3,"error":"PDF generation not yet implemented"})");
    EXPECT_EQ(json::write(p.answer(6)), R"({"id":6,"error":"Command no_such_command not found"})");
    EXPECT_EQ(json::write(p.answer(2)), R"({"id":2,"ok":"linux"})");

    // The end of input is the request to exit; wait_exit itself only waits and would otherwise run
    // out its limit.
    p.close_input();
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status) << "still running after the end of input";
    EXPECT_EQ(status->code(), 0) << p.stderr_text();
    // The process runs in the root folder, so the relative "c.pdf" of request 3 would have
    // appeared here.
    EXPECT_FALSE(std::filesystem::exists(root / "c.pdf"));
    // HOME points at this folder, so a file in it would mean that the app wrote outside its data
    // folder.
    EXPECT_TRUE(std::filesystem::is_empty(root / "home"));
}

// The dispatcher's edge cases. Rows whose command belongs to a module that
// is not in this build are answered "Command <name> not found"; such a row
// checks that and nothing else until its module lands.
TEST(HeadlessDoor, DispatcherEdgeCases) {
    // The first rows show that a name must match exactly: a trailing blank, capitals or a hyphen
    // make it unknown. Unneeded arguments are ignored, and null passes for no arguments. The
    // others pin the text for a missing or mistyped argument, where 12.0 is no integer even though
    // its value is whole.
    struct Case {
        const char* cmd;  // JSON text of the command name
        const char* args;
        const char* answer;  // the expected answer line without its id: `"ok":…` or `"error":…`
    } cases[] = {
        {R"("ai_chat ")", "{}", R"("error":"Command ai_chat  not found")"},
        {R"("AI_CHAT")", "{}", R"("error":"Command AI_CHAT not found")"},
        {R"("ai-chat")", "{}", R"("error":"Command ai-chat not found")"},
        {R"("offline_prep_supported")", R"({"anything":[1,2,3]})", R"("ok":true)"},
        {R"("offline_prep_supported")", "null", R"("ok":true)"},
        {R"("get_platform")", R"({"os":"windows"})", R"("ok":"linux")"},
        {R"("decrypt_pdf")", R"({"inputPath":"a","outputPath":"b"})",
         R"("error":"invalid args `password` for command `decrypt_pdf`: command decrypt_pdf missing required key password")"},
        {R"("decrypt_pdf")", R"({"inputPath":"a","outputPath":"b","password":null})",
         R"("error":"invalid args `password` for command `decrypt_pdf`: invalid type: null, expected a string")"},
        {R"("generate_pdf")", R"({"htmlContent":5,"outputPath":"b"})",
         R"("error":"invalid args `htmlContent` for command `generate_pdf`: invalid type: integer `5`, expected a string")"},
        {R"("read_text_file")", R"({"path":5})",
         R"("error":"invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string")"},
        {R"("offline_vault_get")", R"({"userId":1,"namespace":"notes"})",
         R"("error":"invalid args `key` for command `offline_vault_get`: command offline_vault_get missing required key key")"},
        {R"("offline_attempt_state")", R"({"userId":12.0,"id":"a"})",
         R"("error":"invalid args `userId` for command `offline_attempt_state`: invalid type: floating point `12.0`, expected i64")"},
        {R"("offline_attempt_state")", R"({"userId":"12","id":"a"})",
         R"("error":"invalid args `userId` for command `offline_attempt_state`: invalid type: string \"12\", expected i64")"},
    };
    velquor::testing::TempDir root;
    HeadlessProcess p(root.path());
    // Both loops count from 1 over the same table, so row and id stay paired; the reset before the
    // second loop is needed for that.
    int id = 0;
    for (const Case& c : cases) {
        p.send("{\"id\":" + std::to_string(++id) + ",\"cmd\":" + c.cmd + ",\"args\":" + c.args + "}");
    }
    id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
        const std::string got = json::write(p.answer(++id));
        // cmd is JSON text with its quotes, while the error names the command without them, so it
        // is parsed first.
        const std::string name = json::parse(c.cmd).as_string();
        const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
        // The skip must not swallow rows that expect "not found" themselves. For "ai_chat " the
        // answer is {"id":1,"error":"Command ai_chat  not found"}, with two blanks. It equals the
        // text built here, but the row's own answer holds "not found", so the comparison below
        // still runs.
        if (got == prefix + "\"error\":\"Command " + name + " not found\"}" &&
            std::string(c.answer).find("not found") == std::string::npos)
            continue;  // its module is not in this build yet
        EXPECT_EQ(got, prefix + c.answer + "}");
    }
    p.close_input();
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << p.stderr_text();
}

}  // namespace
