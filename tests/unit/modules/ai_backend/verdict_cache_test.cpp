/*
 * Checks the small JSON files that remember, per model, which backend a probe settled on. A
 * verdict is saved under backend/ in the given folder, named after its model, and loading returns
 * it only if both build and model inside the file match the request. A mismatch is logged and the
 * file kept, while a missing or invalid file gives nothing and logs nothing. The parser is also
 * tested alone, as are removal, a failed save and the time stamp of cpu verdicts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "modules/ai_backend/verdict_cache.hpp"
#include "util/log/capture.hpp"
#include "util/manual_clock.hpp"

namespace velquor::ai_backend {
namespace {

namespace fs = std::filesystem;
using velquor::testing::read_file;
using velquor::testing::TempDir;
using velquor::testing::write_file;

// Compared with the whole logged message, so any change of wording there must be made here too.
constexpr std::string_view kStale = "[ai] backend verdict is stale (build/model changed); will re-probe";

// Fills both optional fields, so the round trip covers the speed and size as well.
BackendVerdict gpu_verdict() { return {"vulkan", "b7", "m1", 1700000000, "probe ok", 20.0, 2000000000}; }

TEST(VerdictCache, SaveWritesPrettyFileAndLoadReadsItBack) {
    TempDir ai;
    log::LogCapture logs;
    ASSERT_FALSE(fs::exists(ai / "backend"));
    save_backend_verdict(ai.path(), gpu_verdict());
    // The exact text fixes key order, two-space indent, "20.0" for a whole speed and no newline at
    // the end.
    EXPECT_EQ(read_file(ai / "backend" / "m1.json"),
              "{\n  \"backend\": \"vulkan\",\n  \"build\": \"b7\",\n  \"model_id\": \"m1\",\n  \"probed_at\": 1700000000,\n"
              "  \"reason\": \"probe ok\",\n  \"tok_per_sec\": 20.0,\n  \"model_bytes\": 2000000000\n}");
    EXPECT_EQ(load_backend_verdict(ai.path(), "b7", "m1"), gpu_verdict());
    EXPECT_TRUE(logs.contains("[ai] backend verdict for m1: vulkan (probe ok)"));
    EXPECT_FALSE(logs.contains(kStale));

    // Saved over the gpu verdict for the same model, so fields left from the earlier file would be
    // noticed.
    const BackendVerdict cpu = cpu_verdict("b7", "m1", "no Vulkan loader");
    save_backend_verdict(ai.path(), cpu);
    const std::string text = read_file(ai / "backend" / "m1.json");
    EXPECT_EQ(text.find("tok_per_sec"), std::string::npos) << "absent fields are left out, not null";
    EXPECT_EQ(text.find("model_bytes"), std::string::npos);
    EXPECT_EQ(load_backend_verdict(ai.path(), "b7", "m1"), cpu);
    // Only the final file may remain after two saves, with no leftover working file beside it.
    for (const auto& e : fs::directory_iterator(ai / "backend")) EXPECT_EQ(e.path().filename(), "m1.json");
}

TEST(VerdictCache, StaleVerdictIsLoggedAndLeftInPlace) {
    TempDir ai;
    save_backend_verdict(ai.path(), gpu_verdict());
    const std::string before = read_file(ai / "backend" / "m1.json");
    // Another build, and a file copied under another model's name.
    fs::copy_file(ai / "backend" / "m1.json", ai / "backend" / "m2.json");
    // The first pair differs in build. The second finds m2.json, but the content still names m1,
    // so it is stale too.
    for (auto [build, model] : std::vector<std::pair<std::string, std::string>>{{"b8", "m1"}, {"b7", "m2"}}) {
        // A new capture for each pair keeps the count of exactly one record from including the
        // previous load.
        log::LogCapture logs;
        EXPECT_EQ(load_backend_verdict(ai.path(), build, model), std::nullopt) << build << " " << model;
        const auto records = logs.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log::Level::Info);
        EXPECT_EQ(records[0].target, "app_lib::modules::ai_backend");
        EXPECT_EQ(records[0].message, kStale);
    }
    EXPECT_EQ(read_file(ai / "backend" / "m1.json"), before);
    EXPECT_TRUE(fs::exists(ai / "backend" / "m2.json"));
}

TEST(VerdictCache, ReadingRules) {
    // Left without braces so that a case can append further keys, including a repeated one.
    const std::string head = R"("backend":"cpu","build":"b","model_id":"m","probed_at":5,"reason":"r")";
    const BackendVerdict plain{"cpu", "b", "m", 5, "r", std::nullopt, std::nullopt};
    struct Case {
        std::string text;
        std::optional<BackendVerdict> verdict;
    };
    // A verdict may be an object or an array in field order, where the last two values may be left
    // out. Null equals absent and unknown keys are ignored. A repeated key, a missing reason, a
    // negative or fractional time, or text after the closing brace rejects the whole verdict.
    const std::vector<Case> cases = {
        {"{" + head + "}", plain},
        {"{" + head + R"(,"tok_per_sec":null,"model_bytes":null})", plain},
        {"{" + head + R"(,"other":{"x":[1,2]}})", plain},
        {R"(["cpu","b","m",5,"r"])", plain},
        {R"(["vulkan","b","m",5,"r",12,7])", BackendVerdict{"vulkan", "b", "m", 5, "r", 12.0, 7}},
        {"  {" + head + "}\n", plain},
        {"{" + head + R"(,"backend":"cpu"})", std::nullopt},
        {R"({"backend":"cpu","build":"b","model_id":"m","probed_at":5})", std::nullopt},
        {R"({"backend":"cpu","build":"b","model_id":"m","probed_at":-5,"reason":"r"})", std::nullopt},
        {R"({"backend":"cpu","build":"b","model_id":"m","probed_at":5.5,"reason":"r"})", std::nullopt},
        {R"(["cpu","b","m",5])", std::nullopt},
        {"{" + head + "} x", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_backend_verdict(c.text), c.verdict) << c.text;
}

TEST(VerdictCache, InvalidOrMissingFileGivesNothingSilently) {
    TempDir ai;
    log::LogCapture logs;
    EXPECT_EQ(load_backend_verdict(ai.path(), "b", "m"), std::nullopt);
    fs::create_directories(ai / "backend");
    // The fields match the request, so only the repeated key can make this load fail. It counts as
    // invalid and not as stale, hence no log record.
    write_file(ai / "backend" / "m.json",
               R"({"backend":"cpu","backend":"cpu","build":"b","model_id":"m","probed_at":5,"reason":"r"})");
    EXPECT_EQ(load_backend_verdict(ai.path(), "b", "m"), std::nullopt);
    // A folder in place of the file makes the read itself fail, which must also end in an empty
    // result and not an exception.
    fs::create_directories(ai / "backend" / "d.json");
    EXPECT_EQ(load_backend_verdict(ai.path(), "b", "d"), std::nullopt);
    EXPECT_TRUE(logs.records().empty());
}

TEST(VerdictCache, SaveFailureLeavesThePreviousFileWhole) {
    TempDir ai;
    // A plain file named "backend" keeps the folder from being created, so the save has to throw
    // and leave that file as it was.
    write_file(ai / "backend", "a file where the folder should be");
    EXPECT_THROW(save_backend_verdict(ai.path(), gpu_verdict()), Error);
    EXPECT_EQ(read_file(ai / "backend"), "a file where the folder should be");
}

TEST(VerdictCache, RemoveIgnoresMissingFiles) {
    TempDir ai;
    // Called before the backend folder exists, so a missing folder must not throw either.
    remove_backend_verdict(ai.path(), "never");
    save_backend_verdict(ai.path(), gpu_verdict());
    remove_backend_verdict(ai.path(), "m1");
    EXPECT_FALSE(fs::exists(backend_verdict_path(ai.path(), "m1")));
    EXPECT_EQ(backend_verdict_path(ai.path(), "m1"), ai / "backend" / "m1.json");
}

TEST(VerdictCache, CpuVerdictTakesWholeSecondsOfTheClock) {
    // The clock counts milliseconds and the verdict drops the remainder: 1700000000999 becomes
    // 1700000000, where rounding would give 1700000001.
    const ManualClock clock(1700000000999);
    const BackendVerdict v = cpu_verdict_with_reason("b", "m", "failed on the card", clock);
    EXPECT_EQ(v, (BackendVerdict{"cpu", "b", "m", 1700000000, "failed on the card", std::nullopt, std::nullopt}));
    EXPECT_EQ(cpu_verdict("b", "m", "r", ManualClock(0)).probed_at, 0u);
}

}  // namespace
}  // namespace velquor::ai_backend
