// An installed program starts the keeper of its own build from its folder,
// where an update leaves the old build's keeper beside the new one's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace velquor;
using velquor::testing::HeadlessProcess;
using velquor::testing::HeadlessProgram;
namespace vt = velquor::testing;
namespace fs = std::filesystem;

// A keeper beside the program that notes each start in `log`, then is the
// build's keeper, or refuses like a keeper of another build.
void put_keeper(const fs::path& file, const fs::path& log, bool works) {
    const std::string then = works ? "exec '" + std::string(VELQUOR_KEEPER) + "' \"$@\"\n" : "exit 1\n";
    vt::write_file(file, "#!/bin/sh\necho started >> '" + log.string() + "'\n" + then);
    fs::permissions(file, fs::perms::owner_all);
}

TEST(InstalledKeeper, ARunUsesTheKeeperOfTheProgramsBuildBesideIt) {
    vt::TempDir dir;
    const fs::path installed = dir / "installed";
    fs::create_directories(installed);
    std::error_code linked;
    fs::create_hard_link(VELQUOR_BIN, installed / "velquor", linked);
    if (linked) fs::copy_file(VELQUOR_BIN, installed / "velquor");
    const std::string own = fs::path(VELQUOR_KEEPER).filename().string();
    put_keeper(installed / own, dir / "own.log", true);
    put_keeper(installed / "velquor-keeper-0.0.1-Release", dir / "old.log", false);

    HeadlessProcess app(dir.path(), HeadlessProgram{(installed / "velquor").string(), {}});
    app.send(R"({"id":1,"cmd":"create_terminal_session","args":{}})");
    const json::Value opened = app.answer(1);
    ASSERT_TRUE(opened.find("ok") && opened.find("ok")->is_string()) << json::write(opened) << app.stderr_text();
    const std::string session = opened.find("ok")->as_string();
    app.send(R"({"id":2,"cmd":"write_to_terminal","args":{"sessionId":")" + session +
             R"(","data":"echo k''ept\n"}})");
    EXPECT_TRUE(app.answer(2).find("ok"));
    EXPECT_TRUE(app.wait_for_events([&](const std::vector<json::Value>& events) {
        for (const json::Value& e : events)
            if (e.find("event")->as_string() == "terminal-output" &&
                e.find("payload")->find("data")->as_string().find("kept") != std::string::npos)
                return true;
        return false;
    })) << app.stderr_text();
    EXPECT_EQ(vt::read_file(dir / "own.log"), "started\n");
    EXPECT_FALSE(fs::exists(dir / "old.log")) << "the keeper of another build was started";
}

}  // namespace
