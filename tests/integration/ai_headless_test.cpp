// The AI runtime's commands through `velquor --headless`.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;

TEST(AiHeadless, RuntimeIsSetUpAndCancelAnswersNull) {
    velquor::testing::TempDir root;
    HeadlessProcess p(root.path());
    p.send(R"({"id":1,"cmd":"ai_model_cancel","args":{}})");
    EXPECT_EQ(json::write(p.answer(1)), R"({"id":1,"ok":null})");
    EXPECT_TRUE(std::filesystem::is_directory(p.data_dir() / "ai" / "models"));
    EXPECT_TRUE(std::filesystem::is_directory(p.data_dir() / "ai" / "runtime"));
    p.close_input();
    auto status = p.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << p.stderr_text();
}

}  // namespace
