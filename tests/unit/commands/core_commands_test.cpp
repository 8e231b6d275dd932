// The command bodies the core owns, through the dispatcher and the real table.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_table.hpp"
#include "commands/families.hpp"
#include "fixtures/test_app.hpp"

namespace {

using namespace velquor;
using velquor::testing::answer_error_text;
using velquor::testing::call_command;
using velquor::testing::call_command_json;

// gtest builds this fixture afresh for each test, so no test sees another's app or registrations.
class CoreCommands : public ::testing::Test {
protected:
    CoreCommands() : d(t.app, commands::command_table()) { commands::register_all_commands(d); }

    // Declared before d because members are built in this order and d takes t.app; d is also
    // destroyed first.
    velquor::testing::TestApp t;
    shell::Dispatcher d;
};

TEST_F(CoreCommands, FixedAnswersWhateverTheArguments) {
    // null and an array would fail a command that decodes named arguments, so equal answers show
    // these bodies ignore what they are given.
    for (const char* args : {R"({})", R"({"x":1})", R"(null)", R"([1,2])"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(call_command_json(d, "offline_prep_supported", args)->body, "true");
        EXPECT_EQ(call_command_json(d, "get_platform", args)->body, R"("linux")");
        EXPECT_EQ(answer_error_text(*call_command_json(d, "select_directory", args)),
                  "Not implemented - needs app context");
    }
    // The payload here is one raw byte rather than JSON, and the answer still holds.
    EXPECT_EQ(call_command(d, "offline_prep_supported", ipc::RawPayload{{1}})->body, "true");
}

TEST_F(CoreCommands, DocumentCommandsDecodeThenFail) {
    const auto out = t.dir / "out.pdf";
    // The path is set between quotes without escaping, so it must hold no quote or backslash.
    const std::string out_json = "\"" + out.string() + "\"";
    struct Case {
        const char* command;
        std::string args;
        const char* error;
    } cases[] = {
        {"decrypt_pdf", R"({"inputPath":"/nope.pdf","outputPath":)" + out_json + R"(,"password":"pw"})",
         "PDF decryption not yet implemented"},
        {"decrypt_pdf", R"({"inputPath":"a","outputPath":"b"})",
         "invalid args `password` for command `decrypt_pdf`: command decrypt_pdf missing required key password"},
        {"decrypt_pdf", R"({"inputPath":"a","outputPath":"b","password":7})",
         "invalid args `password` for command `decrypt_pdf`: invalid type: integer `7`, expected a string"},
        {"generate_pdf", R"({"htmlContent":"","outputPath":)" + out_json + "}", "PDF generation not yet implemented"},
        {"generate_pdf", R"({"htmlContent":"<p>x</p>"})",
         "invalid args `outputPath` for command `generate_pdf`: command generate_pdf missing required key outputPath"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto answer = call_command_json(d, c.command, c.args);
        // An empty answer means the dispatcher has no body for the name; stopping here keeps the
        // dereference below valid.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer_error_text(*answer), c.error);
    }
    // Two rows pass complete arguments naming this file, so a body that created it before failing
    // would show up here.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CoreCommands, CommandsWithoutBodiesAreNotFound) {
    // Known to the table, but their module is not in this build yet.
    for (const auto& decl : commands::command_table()) {
        if (d.has_body(decl.name)) continue;
        EXPECT_FALSE(call_command_json(d, std::string(decl.name), "{}")) << decl.name;
    }
    // The trailing space must not be trimmed away: names are compared as they stand.
    EXPECT_FALSE(call_command_json(d, "get_platform ", "{}"));
}

// The lookup over the whole table: each body under its exact name, and no
// name one byte off (shorter, longer, changed at either end) unless that is
// a command of its own.
TEST_F(CoreCommands, EachBodyIsFoundByItsExactNameOnly) {
    const auto table = commands::command_table();
    // Tells whether a near miss happens to be a command with a body. A name that is listed but has
    // no body gives false, as d.find is expected to give null for it.
    const auto in_table = [&](const std::string& name) {
        for (const auto& decl : table)
            if (decl.name == name) return d.has_body(name);
        return false;
    };
    for (const auto& decl : table) {
        const shell::Dispatcher::Command* found = d.find(decl.name);
        if (!found) continue;
        EXPECT_EQ(found->decl->name, decl.name);
        const std::string name(decl.name);
        std::string first = name, last = name;
        // Flipping the lowest bit changes the character but keeps the length: get_platform becomes
        // fet_platform here and get_platforl on the next line.
        first.front() ^= 1;
        last.back() ^= 1;
        // For get_platform the shortened and lengthened forms are get_platfor and get_platforms.
        // The outcome is compared with in_table, not with false, so adding a command one byte away
        // from another does not break the test.
        for (const std::string& miss : {name.substr(0, name.size() - 1), name + "s", first, last})
            EXPECT_EQ(d.find(miss) != nullptr, in_table(miss)) << miss;
    }
    EXPECT_FALSE(d.find(""));
}

}  // namespace
