// What an update keeps in the program's folder, through `velquor --headless`
// run from a folder of its own: an old build still running across the new
// one's confirmation keeps what it uses, and the page's file commands never
// reach the program's folder, whatever the layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixtures/error_of.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/toolchains.hpp"
#include "headless_process.hpp"
#include "platform/keeper/keeper_name.hpp"
#include "shell/plugins/update_record.hpp"
#include "shell/plugins/update_watch.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace velquor;
using namespace std::chrono_literals;
using velquor::testing::error_of;
using velquor::testing::HeadlessProcess;
using velquor::testing::HeadlessProgram;
namespace vt = velquor::testing;
namespace fs = std::filesystem;
namespace plugins = velquor::shell::plugins;

const std::string kRefusal = "This file belongs to the app and can't be changed from here.";

// The build of the program under test, as its keeper's name carries it.
std::string own_build() {
    return std::string(platform::keeper_build_of(fs::path(VELQUOR_KEEPER).filename().string()));
}

// The program under test as a file of its own in `folder` (a copy: a process
// of another test running the built program is none of this one's).
fs::path install_program(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(VELQUOR_BIN, folder / "velquor");
    return folder / "velquor";
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

std::string ran_output(HeadlessProcess& app) {
    const json::Value ran = app.call("run_code", {{"language", "c"}, {"code", "#include <stdio.h>\nint main(void) { puts(\"ran\"); return 0; }"}}, 120s);
    const json::Value* ok = ran.find("ok");
    if (!ok) return json::write(ran);
    const json::Value* output = ok->find("output");
    return output && output->is_string() ? output->as_string() : json::write(ran);
}

// A headless door of build A, started from the program's folder before B
// was installed beside it, goes on running programs after B's first start
// confirmed B; once it has ended, a later start takes A's files away.
TEST(UpdateFilesHeadless, AnOldBuildRunningAcrossTheConfirmationStillRunsPrograms) {
    vt::TempDir dir;
    vt::install_fixture_toolchains(dir / "data", {"gcc"});
    const fs::path installed = dir / "installed";
    const fs::path program = install_program(installed);
    const std::string a = own_build();
    const std::string b = "99.0.0-" + std::string(platform::build_kind_of(a));
    fs::copy_file(VELQUOR_KEEPER, installed / platform::keeper_file_name(a));

    auto app = std::make_unique<HeadlessProcess>(dir.path(), HeadlessProgram{program.string(), {}});
    ASSERT_EQ(ran_output(*app), "ran\n") << app->stderr_text();

    // B installed beside the running A, as the install leaves it.
    const fs::path kept = plugins::kept_program(program, a);
    fs::create_hard_link(program, kept);
    vt::write_file(installed / "velquor.new", "new program");
    fs::rename(installed / "velquor.new", program);
    vt::write_file(installed / platform::keeper_file_name(b), "new keeper");
    const plugins::UpdateRecord record{.old_build = a,
                                       .new_build = b,
                                       .step = plugins::UpdateRecord::Step::Unconfirmed,
                                       .kept_program = plugins::identity_of(kept),
                                       .kept_module = std::nullopt,
                                       .new_keeper = plugins::identity_of(installed / platform::keeper_file_name(b))};
    plugins::write_update_record(program, record);

    plugins::confirm_update(program, record);
    EXPECT_EQ(ran_output(*app), "ran\n") << app->stderr_text();
    EXPECT_TRUE(fs::exists(installed / platform::keeper_file_name(a)));
    EXPECT_TRUE(fs::exists(kept));

    // While A runs, every later start leaves them as they are.
    EXPECT_EQ(plugins::settle_update(program, b), plugins::Settled::Nothing);
    EXPECT_EQ(ran_output(*app), "ran\n") << app->stderr_text();

    app->close_input();
    ASSERT_TRUE(app->wait_exit());
    app.reset();
    EXPECT_EQ(plugins::settle_update(program, b), plugins::Settled::Nothing);
    EXPECT_EQ(names_in(installed), (std::set<std::string>{"velquor", platform::keeper_file_name(b)}));
    EXPECT_FALSE(plugins::read_update_record(program));
}

// The program's folder inside the data folder, and the data folder that is
// the program's folder: the page's file commands reach none of what the
// program keeps there (its file, an update's record, the files kept for a
// build, the failed-start note, the keepers, the window modules), and in
// the first layout nothing of the folder at all.
TEST(UpdateFilesHeadless, ThePagesFileCommandsNeverReachTheProgramsFolder) {
    struct Layout {
        const char* name;
        fs::path program_folder;  // relative to the data folder
        bool whole_folder;        // refused whatever the name
    };
    const Layout layouts[] = {{"the program's folder in the data folder", "app", true},
                              {"the data folder is the program's folder", ".", false}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        vt::TempDir dir;
        const fs::path data = dir / "data";
        const fs::path folder = (data / layout.program_folder).lexically_normal();
        const fs::path program = install_program(folder);
        HeadlessProcess app(dir.path(), HeadlessProgram{program.string(), {}});
        const auto call = [&](const std::string& cmd, json::Object args) { return app.call(cmd, std::move(args)); };

        std::vector<fs::path> refused = {
            program,
            folder / ".velquor-update",
            folder / "velquor.1.0.9-Release",
            folder / ".velquor-failed-start",
            folder / "velquor-window.so",
            folder / "velquor-window.so.1.0.9-Release",
            folder / "velquor-keeper-1.0.9-Release",
            folder / ".velquor-update-1234" / "velquor",
        };
        if (layout.whole_folder) {
            refused.push_back(folder);
            refused.push_back(folder / "notes.txt");
            refused.push_back(folder / "sub" / "x");
            refused.push_back(data / "x" / ".." / layout.program_folder / ".velquor-update");
        }
        for (const fs::path& path : refused) {
            for (const char* cmd : {"read_text_file", "delete_file", "create_directory", "list_directory"})
                EXPECT_EQ(error_of(call(cmd, {{"path", path.string()}})), kRefusal) << cmd << " " << path;
            EXPECT_EQ(error_of(call("write_text_file", {{"path", path.string()}, {"contents", "x"}})), kRefusal)
                << path;
            EXPECT_EQ(error_of(call("read_file_as_base64", {{"filePath", path.string()}})), kRefusal) << path;
        }
        if (layout.whole_folder) {
            EXPECT_EQ(names_in(folder), std::set<std::string>{"velquor"});
        }
        for (const fs::path& path : refused) {
            if (path != program && path != folder) {
                EXPECT_FALSE(fs::exists(path)) << path;
            }
        }
        EXPECT_EQ(fs::file_size(program), fs::file_size(VELQUOR_BIN));

        // What the page planted there in an earlier build, a record and a
        // file of a kept build's name, is not the install's: a start moves
        // nothing over the program.
        vt::write_file(folder / "velquor.1.0.9-Release", "velquor 1.0.9");
        for (const std::string identities : {"", "kept-program 1:2:13\n"}) {
            vt::write_file(folder / ".velquor-update",
                           "old 1.0.9-Release\nnew " + own_build() + "\nstep rolling-back\n" + identities);
            EXPECT_EQ(plugins::settle_update(program, own_build()), plugins::Settled::Nothing) << identities;
            EXPECT_EQ(fs::file_size(program), fs::file_size(VELQUOR_BIN)) << identities;
            EXPECT_EQ(vt::read_file(folder / "velquor.1.0.9-Release"), "velquor 1.0.9") << identities;
        }
        fs::remove(folder / ".velquor-update");
        fs::remove(folder / "velquor.1.0.9-Release");

        // Beside them the page's own files are its own.
        for (const fs::path& path : {data / "notes.txt", data / "velquorx.txt"}) {
            EXPECT_NE(call("write_text_file", {{"path", path.string()}, {"contents", "x"}}).find("ok"), nullptr)
                << path;
            EXPECT_NE(call("delete_file", {{"path", path.string()}}).find("ok"), nullptr) << path;
        }
    }
}

}  // namespace
