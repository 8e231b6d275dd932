// The file commands refuse a key file reached through a hard link, as they
// refuse it by its own name, and leave it as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fixtures/test_app.hpp"
#include "modules/filesystem/file_commands.hpp"
#include "modules/filesystem/path_guard.hpp"
#include "util/error.hpp"

namespace {

using namespace velquor;
namespace vt = velquor::testing;
namespace fs = std::filesystem;

// The names "hk" and "elsewhere-hk" say nothing about the key, so a refusal can only come from
// recognising the file behind them.
TEST(FileCommandsKeyLink, EveryCommandRefusesAHardLinkToAKeyFile) {
    vt::TestApp t;
    const fs::path d = t.app.data_dir();
    fs::create_directories(d);
    vt::write_file(d / ".placement_offline.key", "the key");
    ASSERT_EQ(::link((d / ".placement_offline.key").c_str(), (d / "hk").c_str()), 0);
    // A hard link has no target path to resolve, and this one lies outside the data folder, so
    // neither its name nor its location leads to the key.
    ASSERT_EQ(::link((d / ".placement_offline.key").c_str(), (t.dir / "elsewhere-hk").c_str()), 0);
    vt::write_file(d / "plain.txt", "plain");

    const std::string hk = (d / "hk").string();
    const std::string far = (t.dir / "elsewhere-hk").string();
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"read", [&] { (void)t.runtime.block_on(filesystem::read_text_file(t.app, hk)); }},
        {"read outside the data folder", [&] { (void)t.runtime.block_on(filesystem::read_text_file(t.app, far)); }},
        {"write", [&] { t.runtime.block_on(filesystem::write_text_file(t.app, hk, "")); }},
        {"delete", [&] { t.runtime.block_on(filesystem::delete_file(t.app, hk)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A command that returns normally leaves this text in place, and the comparison with
        // kRefusal then reports it.
        std::string error = "(no error)";
        try {
            c.call();
        } catch (const Error& e) {
            error = e.context();
        }
        EXPECT_EQ(error, filesystem::kRefusal);
        // Both names share one content, so writing "" through hk would show here as an empty key.
        // A delete would remove just the name hk and leave the key readable, which is why hk is
        // checked as well.
        EXPECT_EQ(vt::read_file(d / ".placement_offline.key"), "the key");
        EXPECT_TRUE(fs::exists(d / "hk"));
    }
    // Other files of the folder stay within reach.
    EXPECT_EQ(t.runtime.block_on(filesystem::read_text_file(t.app, (d / "plain.txt").string())), "plain");
}

}  // namespace
