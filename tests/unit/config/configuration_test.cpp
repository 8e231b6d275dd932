/*
 * Pins the values of the built-in configuration and package information, and tests the small
 * checks that go with them: version parsing, the command channel's policy on windows and origins,
 * and the filter on targets opened through the shell. The tests share no state. Those on the
 * configuration take a copy from built_in_configuration and compare it with literals, so a
 * deliberate change of a setting has to be made here too.
 */
#include "config/app_configuration.hpp"

#include <gtest/gtest.h>

#include "config/app_origins.hpp"
#include "config/package_info.hpp"
#include "config/shell_open.hpp"
#include "crypto/minisign.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace velquor::config {
namespace {

TEST(BuiltInConfiguration, IdentityAndTheOneWindow) {
    auto c = built_in_configuration();
    EXPECT_EQ(c.identifier, "app.velquor.desk");
    EXPECT_EQ(c.product_name, "Velquor");
    EXPECT_EQ(c.version, "1.0.10");
    const SemVer v = built_in_package_info().version;  // the same version, from the same place
    EXPECT_EQ(c.version, std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch));
    // A wrong count ends the test here, before main_window() is asked for a window.
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.main_window();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Velquor - AI-Powered Learning Platform");
    EXPECT_EQ(w.width, 1400);
    EXPECT_EQ(w.height, 900);
    EXPECT_EQ(w.min_width, 1024);
    EXPECT_EQ(w.min_height, 768);
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_TRUE(w.center && w.devtools && w.resizable && w.maximizable && w.decorations);
    EXPECT_FALSE(w.fullscreen || w.incognito || w.use_https_scheme || w.always_on_top || w.transparent);
    // Asserted rather than expected, because the next line reads through it.
    ASSERT_TRUE(w.user_agent);
    EXPECT_EQ(w.user_agent->size(), 117u);
}

TEST(BuiltInConfiguration, SecurityAndPackaging) {
    auto c = built_in_configuration();
    EXPECT_TRUE(c.security.csp);
    EXPECT_FALSE(c.security.dev_csp);
    EXPECT_TRUE(c.security.csp_changes_allowed);
    EXPECT_FALSE(c.security.freeze_prototype || c.security.isolation || c.security.expose_global_script_object);
    // The whole list is compared, so the order of the capabilities counts as well as their names.
    EXPECT_EQ(c.security.capabilities, (std::vector<std::string>{"default", "sql", "window", "shell", "updater"}));
    EXPECT_TRUE(c.security.headers.empty());
    EXPECT_EQ(c.security.asset_scope.allow, std::vector<std::string>{"$APPDATA/**"});
    EXPECT_EQ(c.build.dev_url, "http://localhost:3000/");
    // Only the last icon is pinned; others may be added before it without breaking this test.
    EXPECT_EQ(c.bundle_icons.back(), "icons/icon.ico");
    auto p = built_in_package_info();
    EXPECT_EQ(p.name, "Velquor");
    EXPECT_EQ(p.version, (SemVer{1, 0, 10}));
    EXPECT_EQ(p.package_name, "velquor");
    EXPECT_TRUE(p.authors.starts_with("Brindlemark Systems <"));
}

TEST(BuiltInConfiguration, UpdaterBlockReadsTheWayTheAiRuntimeReadsIt) {
    auto c = built_in_configuration();
    const json::Value* updater = c.plugins.find("updater");
    // find hands back a pointer, and the && keeps is_object from being called through a null one.
    ASSERT_TRUE(updater && updater->is_object());
    const auto& endpoints = updater->find("endpoints")->as_array();
    ASSERT_EQ(endpoints.size(), 1u);
    const std::string& url = endpoints[0].as_string();
    EXPECT_TRUE(url.starts_with("https://")) << url;
    // The two markers in double braces are expected as they stand: the configuration holds a
    // template, not a finished address.
    EXPECT_TRUE(url.ends_with("/software/velquor/{{target}}-{{arch}}/latest.json")) << url;

    const json::Value* pubkey = updater->find("pubkey");
    ASSERT_TRUE(pubkey && pubkey->is_string());
    // 152 characters are 38 groups of four, which decode to between 112 and 114 bytes depending on
    // the padding.
    EXPECT_EQ(pubkey->as_string().size(), 152u);
    auto decoded = base64_decode(pubkey->as_string());
    std::string text(decoded.begin(), decoded.end());
    // The key is a text wrapped in base64, so its bytes have to be valid UTF-8 before they are
    // read as a minisign key.
    ASSERT_TRUE(is_valid_utf8(text));
    EXPECT_NO_THROW(crypto::read_minisign_public_key(text));
}

TEST(SemVer, ParsesOnlyPlainVersions) {
    EXPECT_EQ(parse_semver("0.0.0"), (SemVer{0, 0, 0}));
    EXPECT_EQ(parse_semver("12.34.5678"), (SemVer{12, 34, 5678}));
    // The bad inputs cover too few and too many parts, an empty part, a leading zero, a sign,
    // letters, a suffix and a leading blank. "0.0.0" above shows that a lone zero is not taken for
    // a leading one.
    for (auto bad : {"", "1", "1.0", "1.0.", "1..0", "01.0.0", "1.0.0.0", "1.0.-1", "a.b.c", "1.0.0-rc1", " 1.0.0"}) {
        EXPECT_THROW(parse_semver(bad), Error) << bad;
    }
}

// Window label and origin must both match. The third caller has the right window and fails on its
// origin alone; the last has the right origin and fails on its window alone.
TEST(AppOrigins, CommandChannelIsWindowMainOnTheAppsOwnOrigins) {
    auto policy = command_channel_policy();
    EXPECT_EQ(policy.window, "main");
    EXPECT_TRUE(policy.allows(ipc::Caller::webview("main", std::string(kAppOrigin))));
    EXPECT_TRUE(policy.allows(ipc::Caller::webview("main", std::string(kAppHttpOrigin))));
    EXPECT_FALSE(policy.allows(ipc::Caller::webview("main", "mivolab://localhost")));
    EXPECT_FALSE(policy.allows(ipc::Caller::webview("lab", std::string(kAppOrigin))));
}

TEST(ShellOpen, OnlyMailTelephoneAndWebAddresses) {
    struct Case {
        std::string_view target;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.org/page", true}, {"http://a.b", true},         {"https://ab", true},
        {"mailto:someone@x.org", true},     {"tel:+123", false},          {"tel:0123456", true},
        {"https://", false},                {"https://a", false},         {"https://-x.org", false},
        {"https://a\nb", false},            {"HTTPS://x.org", false},     {" https://x.org", false},
        {"file:///etc/passwd", false},      {"/home/user/file.txt", false}, {"javascript:alert(1)", false},
        {"mailto:", false},                 {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_open_allowed(c.target), c.allowed) << c.target;
    // The throwing form has to agree with the table above, one refused target and one allowed.
    EXPECT_THROW(require_shell_open("file:///etc/passwd"), Error);
    EXPECT_NO_THROW(require_shell_open("https://example.org"));
    // A very long target is judged without deep recursion.
    EXPECT_TRUE(shell_open_allowed("https://x" + std::string(4 << 20, 'y')));
}

}  // namespace
}  // namespace velquor::config
