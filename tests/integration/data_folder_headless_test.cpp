// A data folder given with --data-dir that other users may change is refused
// at the start, before anything in it is read: what they planted there (a
// store value, a key file) would be taken as the learner's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using velquor::testing::HeadlessProcess;
namespace fs = std::filesystem;

TEST(DataFolderHeadless, OneOthersMayChangeIsRefusedAtTheStart) {
    struct Case {
        mode_t mode;
        bool refused;
    };
    for (const Case c : {Case{0777, true}, Case{0770, true}, Case{0720, true}, Case{0702, true}, Case{0755, false},
                         Case{0700, false}}) {
        SCOPED_TRACE(std::to_string(c.mode));
        velquor::testing::TempDir root;
        const fs::path data = root / "data";
        fs::create_directories(data);
        velquor::testing::write_file(data / "store.json", R"({"planted":"by another user"})");
        ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
        HeadlessProcess p(root.path());
        if (!c.refused) {
            EXPECT_EQ(p.call_text("get_data", R"({"key":"planted"})"), velquor::testing::answer_ok(R"("by another user")"));
            p.close_input();
            ASSERT_TRUE(p.wait_exit());
            EXPECT_EQ(velquor::testing::mode_of(data), static_cast<mode_t>(0700)) << "readable by others, closed as before";
            continue;
        }
        p.close_input();
        const auto status = p.wait_exit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code(), 1);
        EXPECT_NE(p.stderr_text().find("velquor: set-up failed: the data folder " + data.string() +
                                       " can be changed by other users: make it yours alone (chmod 700) or use "
                                       "another folder\n"),
                  std::string::npos)
            << p.stderr_text();
        EXPECT_TRUE(p.answer_ids().empty());
        EXPECT_EQ(velquor::testing::mode_of(data), c.mode) << "a refused folder is left as it is";
    }
}

}  // namespace
