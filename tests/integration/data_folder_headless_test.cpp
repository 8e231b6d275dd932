// The data folder at the start, under umask 002 as a user with a group of
// their own has it: one of the user's own is made theirs alone and used, as
// the user or an earlier build left it, its data read; only another user's
// and a link to nothing are refused, before anything in them is read: what
// another user planted there (a store value, a key file) would be taken as
// the learner's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "fixtures/umask_scope.hpp"
#include "headless_process.hpp"

namespace {

using velquor::testing::HeadlessProcess;
using velquor::testing::HeadlessProgram;
using velquor::testing::mode_of;
namespace fs = std::filesystem;

constexpr const char* kStore = R"({"saved":"by an earlier start"})";

struct Layout {
    const char* name;
    // Makes root/"data" (or leaves it out); gives the folder the data ends in.
    std::function<fs::path(const fs::path& root)> make;
    bool has_store;
};

fs::path made_with_mkdir(const fs::path& dir) {
    EXPECT_EQ(::mkdir(dir.c_str(), 0777), 0);  // as `mkdir` does: 0775 under umask 002
    return dir;
}

TEST(DataFolderHeadless, AFolderOfOnesOwnIsMadePrivateAndUsed) {
    const velquor::testing::UmaskScope group_writable(002);
    const std::vector<Layout> layouts = {
        {"missing", [](const fs::path& root) { return root / "data"; }, false},
        {"made with mkdir", [](const fs::path& root) { return made_with_mkdir(root / "data"); }, false},
        {"an earlier build's, with its store and log folder",
         [](const fs::path& root) {
             const fs::path data = made_with_mkdir(root / "data");
             made_with_mkdir(data / "logs");
             velquor::testing::write_file(data / "store.json", kStore);
             return data;
         },
         true},
        {"a link to a folder made with mkdir -p",
         [](const fs::path& root) {
             const fs::path target = root / "elsewhere" / "velquor";
             fs::create_directories(target);
             velquor::testing::write_file(target / "store.json", kStore);
             fs::create_directory_symlink(target, root / "data");
             return target;
         },
         true},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        velquor::testing::TempDir root;
        const fs::path data = layout.make(root.path());
        HeadlessProcess p(root.path());
        EXPECT_EQ(p.call_text("get_data", R"({"key":"saved"})"),
                  velquor::testing::answer_ok(layout.has_store ? R"("by an earlier start")" : "null"))
            << p.stderr_text();
        EXPECT_EQ(p.call_text("store_data", R"({"key":"next","value":"kept"})"), velquor::testing::answer_ok("null"))
            << p.stderr_text();
        p.close_input();
        const auto status = p.wait_exit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code(), 0) << p.stderr_text();
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / "logs"), 0700u);
        EXPECT_NE(velquor::testing::read_file(data / "store.json").find("kept"), std::string::npos);
    }
}

// Another user's folder: the shipped program meets a real one where the test
// may make it (as root); the test host is told the folder's owner is another
// user everywhere. A link to nothing is refused before anything is made.
TEST(DataFolderHeadless, AnotherUsersFolderAndALinkToNothingAreRefused) {
    const velquor::testing::UmaskScope group_writable(002);
    struct Case {
        std::string name;
        mode_t mode;  // 0: root/"data" is a link to nothing
        bool chown_to_another;
        HeadlessProgram program;
        std::string refusal;  // after "the data folder <dir> "
    };
    const std::string another = "belongs to another user: use a folder of your own";
    const HeadlessProgram told_another{VELQUOR_AI_TEST_HOST,
                                       {{"VELQUOR_TEST_DATA_FOLDER_OWNER", std::to_string(::geteuid() + 1)}}};
    std::vector<Case> cases = {
        {"told another's", 0700, false, told_another, another},
        {"told another's, group-writable", 0775, false, told_another, another},
        {"a link to nothing", 0, false, HeadlessProgram{VELQUOR_BIN, {}}, ""},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another's", 0700, true, HeadlessProgram{VELQUOR_BIN, {}}, another});
        cases.push_back({"another's, group-writable", 0775, true, HeadlessProgram{VELQUOR_BIN, {}}, another});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velquor::testing::TempDir root;
        const fs::path data = root / "data";
        std::string refusal = c.refusal;
        if (c.mode == 0) {
            fs::create_directory_symlink(root / "gone", data);
            refusal = "is a link to " + (root / "gone").string() +
                      ", which does not exist: make that folder or remove the link";
        } else {
            fs::create_directory(data);
            velquor::testing::write_file(data / "store.json", R"({"planted":"by another user"})");
            ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
            if (c.chown_to_another) {
                ASSERT_EQ(::chown(data.c_str(), 4242, 4242), 0);
            }
        }
        HeadlessProcess p(root.path(), c.program);
        p.close_input();
        const auto status = p.wait_exit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code(), 1);
        EXPECT_NE(p.stderr_text().find("velquor: set-up failed: the data folder " + data.string() + " " + refusal + "\n"),
                  std::string::npos)
            << p.stderr_text();
        EXPECT_TRUE(p.answer_ids().empty());
        if (c.mode == 0) {
            EXPECT_FALSE(fs::exists(root / "gone")) << "nothing is made for a link to nothing";
        } else {
            EXPECT_EQ(mode_of(data), c.mode) << "a refused folder is left as it is";
            EXPECT_FALSE(fs::exists(data / "logs"));
        }
    }
}

}  // namespace
