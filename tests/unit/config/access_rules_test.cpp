/*
 * Checks how calls are permitted by command name, calling window and page origin. A plugin command
 * needs a matching grant and is otherwise refused, while the app's own commands come back as Own,
 * whoever calls. Tests start from a fresh built-in table and edit only their own copy, adding
 * grants, denials or run-time capabilities before asking again. Capabilities widen or narrow the
 * file scope, which is kept apart from the command grants.
 */
#include "config/access_rules.hpp"

#include <gtest/gtest.h>

#include <set>

#include "config/runtime_capabilities.hpp"
#include "util/error.hpp"

namespace velquor::config {
namespace {

using ipc::Caller;

// The window and origin that the built-in grants accept. The refusals in the tests change one of
// these or the command name.
const Caller kMain = Caller::webview("main", "velquor://localhost");

TEST(AccessRules, BuiltInTableHoldsExactlyTheGrantedPluginCommands) {
    auto rules = AccessRules::built_in();
    // Pins the size of the table, so a grant added or dropped by accident shows up. An intended
    // change has to update this number here and in the run-time capability test.
    EXPECT_EQ(rules.allowed.size(), 123u);
    EXPECT_TRUE(rules.denied.empty());
    EXPECT_TRUE(rules.command_scopes.empty());
    // With this off, names without the "plugin:" prefix are answered Own rather than looked up.
    EXPECT_FALSE(rules.own_commands_checked);
    std::set<std::string> plugins;
    for (const auto& [key, grants] : rules.allowed) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // Cuts out the plugin's name: the prefix is 7 characters long, so for "plugin:fs|exists"
        // the bar is at 9 and the two characters "fs" remain.
        plugins.insert(key.substr(7, key.find('|') - 7));
        // Stops the test unless there is exactly one grant, since the lines below read grants[0].
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_TRUE(grants[0].local);
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(grants[0].webviews.empty());
        EXPECT_FALSE(grants[0].scope.has_value());
    }
    EXPECT_EQ(plugins, (std::set<std::string>{"app", "event", "fs", "image", "menu", "path", "process", "resources",
                                              "shell", "sql", "tray", "updater", "webview", "window"}));
}

TEST(AccessRules, CallsAreDecidedByKeyWindowAndOrigin) {
    auto rules = AccessRules::built_in();
    struct Case {
        std::string_view name;
        Caller caller;
        CommandDecision decision;
    };
    using enum CommandDecision;
    // The app's page has two accepted origins, its own scheme and the http form with a
    // velquor.localhost host. Another window, another origin or a local caller is refused the same
    // plugin command. Names match by exact case, and "plugin:fs" with no bar or command is refused
    // instead of becoming an own command. Own names aren't judged here at all, not even from a
    // foreign origin.
    const Case cases[] = {
        {"plugin:fs|read_text_file", kMain, Allowed},
        {"plugin:fs|read_text_file", Caller::webview("main", "http://velquor.localhost"), Allowed},
        {"plugin:fs|read_text_file", Caller::webview("lab", "velquor://localhost"), Refused},
        {"plugin:fs|read_text_file", Caller::webview("main", "https://evil.example"), Refused},
        {"plugin:fs|read_text_file", Caller::webview("main", "mivolab://localhost"), Refused},
        {"plugin:fs|read_text_file", Caller::local(), Refused},
        {"plugin:dialog|message", kMain, Refused},
        {"plugin:dialog|confirm", kMain, Refused},
        {"plugin:store|get", kMain, Refused},
        {"plugin:log|log", kMain, Refused},
        {"plugin:shell|open", kMain, Allowed},
        {"plugin:shell|execute", kMain, Refused},
        {"plugin:shell|kill", kMain, Refused},
        {"plugin:process|exit", kMain, Allowed},
        {"plugin:process|restart", kMain, Allowed},
        {"plugin:sql|execute", kMain, Allowed},
        {"plugin:updater|download_and_install", kMain, Allowed},
        {"plugin:app|version", kMain, Allowed},
        {"plugin:window|set_fullscreen", kMain, Allowed},
        {"plugin:window|internal_toggle_maximize", kMain, Allowed},
        {"plugin:window|close", kMain, Refused},
        {"plugin:window|set_title", kMain, Refused},
        {"plugin:window|minimize", kMain, Refused},
        {"plugin:webview|internal_toggle_devtools", kMain, Allowed},
        {"plugin:nope|x", kMain, Refused},
        {"plugin:fs", kMain, Refused},
        {"plugin:FS|read_text_file", kMain, Refused},
        {"read_text_file", kMain, Own},
        {"write_text_file", Caller::webview("lab", "https://evil.example"), Own},
        {"get_theme", Caller::local(), Own},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules.check_command(c.name, c.caller), c.decision) << c.name << " from " << c.caller.window << " at "
                                                                     << c.caller.origin;
    }
}

// require_command turns a refusal into an Error naming the command, and returns quietly for both
// Allowed and Own. That is why get_theme passes from window "lab" with a meaningless origin.
TEST(AccessRules, RefusalTextAndDenialsBeatGrants) {
    auto rules = AccessRules::built_in();
    try {
        rules.require_command("plugin:dialog|message", kMain);
        FAIL() << "refused call went through";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "Command plugin:dialog|message not allowed by ACL");
    }
    EXPECT_NO_THROW(rules.require_command("plugin:fs|exists", kMain));
    EXPECT_NO_THROW(rules.require_command("get_theme", Caller::webview("lab", "x")));

    // The grant for this command stays in the allowed list. The denial alone turns the decision,
    // so denials have to be consulted whatever the grants say.
    rules.denied["plugin:fs|exists"].push_back(Grant{});
    EXPECT_EQ(rules.check_command("plugin:fs|exists", kMain), CommandDecision::Refused);
}

TEST(AccessRules, WindowPatternsAreGlobs) {
    auto rules = AccessRules::built_in();
    Grant pdf;
    // The star stands for any run of characters, so "pdf-*" covers "pdf-generator-1" but not
    // "main".
    pdf.windows = {"pdf-*"};
    rules.allowed["plugin:x|y"].push_back(pdf);
    EXPECT_EQ(rules.check_command("plugin:x|y", Caller::webview("pdf-generator-1", "velquor://localhost")),
              CommandDecision::Allowed);
    EXPECT_EQ(rules.check_command("plugin:x|y", kMain), CommandDecision::Refused);
}

// Both capabilities apply on the platform the test runs on, so each call returns true and their
// entries end up in one shared file scope.
TEST(AccessRules, RunTimeCapabilitiesJoinTheFileScopeOnLinux) {
    auto rules = AccessRules::built_in();
    EXPECT_TRUE(rules.add_capability(config::kAiEngineCapability));
    EXPECT_TRUE(rules.add_capability(config::kPlacementOfflineCapability));
    auto fs = rules.global_scope("fs");
    EXPECT_EQ(fs.allow, (std::vector<std::string>{"$APPDATA", "$APPDATA/**"}));
    EXPECT_EQ(fs.deny, (std::vector<std::string>{"$APPDATA/.offline_labs.key", "$APPDATA/.placement_offline.key",
                                                 "$APPDATA/.offline_labs.key.lock",
                                                 "$APPDATA/.placement_offline.key.lock", "$APPDATA/store.json.lock",
                                                 "$APPDATA/.bundled-compilers.lock", "$APPDATA/kept-programs", "$APPDATA/kept-programs/**",
                                                 "$APPDATA/ai", "$APPDATA/ai/**", "$APPDATA/placement_offline",
                                                 "$APPDATA/placement_offline/**"}));
    // Commands are unchanged: "fs:scope" grants none.
    EXPECT_EQ(rules.allowed.size(), 123u);
}

TEST(AccessRules, CapabilityForAnotherPlatformOrMalformedChangesNothing) {
    auto rules = AccessRules::built_in();
    const auto before = rules.global_scope("fs").deny;
    // A capability meant for a different platform is no error: the call answers false and adds
    // nothing.
    EXPECT_FALSE(rules.add_capability(config::kAiEngineCapability, "freebsd"));
    // Malformed text throws instead. The third one is the telling case: its first permission is
    // well formed and would deny $APPDATA/a, and the fault comes only with the second. The
    // comparison at the end shows that the good half wasn't kept.
    for (std::string_view bad : {
             R"(not json)",
             R"([1])",
             R"({"identifier":"x","permissions":[{"identifier":"fs:scope","deny":[{"path":"$APPDATA/a"}]},"fs:allow-read"]})",
             R"({"identifier":"x","permissions":[{"identifier":"fs:scope","deny":[{"nopath":1}]}]})",
             R"({"identifier":"x"})",
         }) {
        EXPECT_THROW(rules.add_capability(bad), Error) << bad;
    }
    EXPECT_EQ(rules.global_scope("fs").deny, before);
}

}  // namespace
}  // namespace velquor::config
