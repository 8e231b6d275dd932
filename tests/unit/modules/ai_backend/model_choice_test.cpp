/*
 * Checks how a model is judged against a computer, how one is chosen from a list, and how saved
 * probe verdicts become facts about the graphics card. Small builders make a model or a machine
 * with passing defaults, so each case changes just the field it is about. The eligibility table
 * fixes the exact refusal sentences and which rule wins when two apply. The pick tests then rely
 * on the same rules, and the last test writes verdict files to a temporary folder and reads back
 * the speed and failures that eligibility uses.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "modules/ai_backend/hardware_facts.hpp"
#include "modules/ai_backend/model_choice.hpp"
#include "modules/ai_backend/verdict_cache.hpp"

namespace velquor::ai_backend {
namespace {

using velquor::testing::TempDir;
using velquor::testing::write_file;

// The defaults set no requirement of their own, so a refusal in a test comes from the field that
// test changes.
AiModelEntry model(std::string id, std::uint32_t rank = 1, std::uint64_t bytes = 1000) {
    AiModelEntry m;
    m.id = std::move(id);
    m.rank = rank;
    m.bytes = bytes;
    return m;
}

HardwareFacts machine(std::uint64_t ram_mb = 16000, std::uint64_t cpus = 8) {
    HardwareFacts f;
    f.platform = "linux-x64";
    f.total_ram_mb = ram_mb;
    f.cpu_count = cpus;
    return f;
}

// Speed is kept as tokens per second times model bytes, so a rate measured on one model can be
// scaled to another: 20 tok/s on 2000000000 bytes is stored as 4e10.
HardwareFacts probed(double tok_per_sec, std::uint64_t model_bytes) {
    HardwareFacts f = machine();
    f.gpu_probed = true;
    f.gpu_rate = tok_per_sec * static_cast<double>(model_bytes);
    return f;
}

// Also checks on every call that a model is eligible exactly when it carries no reason, so the
// table needs to compare only the sentence.
std::optional<std::string> reason(const AiModelEntry& m, const HardwareFacts& f) {
    const Eligibility e = model_eligibility(m, f);
    EXPECT_EQ(e.eligible, !e.reason.has_value()) << m.id;
    return e.reason;
}

TEST(ModelEligibility, SentencesAtTheirBoundaries) {
    struct Case {
        std::string what;
        AiModelEntry model;
        HardwareFacts facts;
        std::optional<std::string> reason;
    };
    // Takes the model by value and returns the changed copy, which lets a table row adjust a field
    // inside an initializer.
    auto with = [](AiModelEntry m, auto change) {
        change(m);
        return m;
    };
    const auto gpu_model = [&](std::uint64_t bytes, double min_rate) {
        return with(model("g", 1, bytes), [&](AiModelEntry& m) {
            m.gpu_required = true;
            m.min_tok_per_sec = min_rate;
        });
    };
    // The stored rate would give model "g" far more than the 1 tok/s it asks for, so the refusal
    // can come only from its id being in gpu_failed_ids.
    HardwareFacts failed_here = probed(1000, 1000000000);
    failed_here.gpu_failed_ids = {"other", "g"};

    // Role and platform are judged even for rank 0, which then skips memory, card and cores.
    // Memory is compared in exact megabytes but worded in GB of 1024, rounded half to even: 8192
    // on 8000 is refused though both read 8 GB, while 3584 (3.5) reads 4 and 2560 (2.5) reads 2. A
    // stored rate of 4e10 gives a 4000000000-byte model 10 tok/s, enough for a minimum of 10 but
    // not 10.5.
    const std::vector<Case> cases = {
        {"role", with(model("a"), [](auto& m) { m.role = "Primary"; }), machine(),
         "This model is not one the assistant can run."},
        {"role before rank 0", with(model("a", 0), [](auto& m) { m.role = "helper"; }), machine(),
         "This model is not one the assistant can run."},
        {"platform", with(model("a", 0), [](auto& m) { m.platforms = {"win32-x64"}; }), machine(),
         "Not available on this type of computer."},
        {"platform before memory", with(model("a"), [](auto& m) { m.platforms = {"win32-x64"}; m.min_ram_mb = 1u << 30; }),
         machine(), "Not available on this type of computer."},
        {"listed platform", with(model("a"), [](auto& m) { m.platforms = {"darwin-arm64", "linux-x64"}; }), machine(),
         std::nullopt},
        {"rank 0 skips the rest",
         with(model("a", 0), [](auto& m) { m.min_ram_mb = 99999; m.min_cpu_count = 64; m.gpu_required = true; }),
         machine(1000, 1), std::nullopt},
        {"memory 8192 on 8000", with(model("a"), [](auto& m) { m.min_ram_mb = 8192; }), machine(8000),
         "Needs 8 GB of memory. This computer has 8 GB."},
        {"memory halves to even", with(model("a"), [](auto& m) { m.min_ram_mb = 3584; }), machine(2560),
         "Needs 4 GB of memory. This computer has 2 GB."},
        {"memory exactly enough", with(model("a"), [](auto& m) { m.min_ram_mb = 8000; }), machine(8000), std::nullopt},
        {"memory for a card model too", with(gpu_model(1, 0), [](auto& m) { m.min_ram_mb = 20000; }), probed(1, 1),
         "Needs 20 GB of memory. This computer has 16 GB."},
        {"card failed even where another model was fast", gpu_model(1000, 1), failed_here,
         "Could not run on this computer's graphics card."},
        {"card not probed", gpu_model(1000, 1), machine(),
         "Offered once the assistant has checked this computer's graphics card."},
        {"card fast enough", gpu_model(4000000000, 10), probed(20, 2000000000), std::nullopt},
        {"card too slow", gpu_model(4000000000, 10.5), probed(20, 2000000000),
         "Needs a faster graphics card than this computer has."},
        {"zero bytes judged as one", gpu_model(0, 1e9), probed(1, 1000000000), std::nullopt},
        {"card model not held to cores", with(gpu_model(1, 0), [](auto& m) { m.min_cpu_count = 64; }), probed(1, 1),
         std::nullopt},
        {"processor model not held to speed", with(model("a"), [](auto& m) { m.min_tok_per_sec = 1e9; }), machine(),
         std::nullopt},
        {"cores", with(model("a"), [](auto& m) { m.min_cpu_count = 9; }), machine(16000, 8),
         "Needs 9 processor cores to answer at a usable speed. This computer has 8."},
        {"cores exactly enough", with(model("a"), [](auto& m) { m.min_cpu_count = 8; }), machine(16000, 8), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(reason(c.model, c.facts), c.reason) << c.what;
}

// Stands in for the check of what is on disk. It stays an aggregate so that calls can write its
// ids in braces, with {} meaning nothing is installed.
struct Installed {
    std::set<std::string> ids;
    bool operator()(std::string_view id) const { return ids.count(std::string(id)) > 0; }
};

// Turns a null result into "(none)", so the cases without a usable model compare as plain text
// like the others.
std::string picked(const std::vector<AiModelEntry>& models, const HardwareFacts& f, std::optional<std::string> selected,
                   Installed installed) {
    const AiModelEntry* m = pick_model(models, f, selected, installed);
    return m ? m->id : "(none)";
}

TEST(ModelPick, Choices) {
    // Among installed models the highest rank wins; with none installed the lowest rank is taken.
    // A selection counts only while that model is installed, and an id not in the list falls back
    // to the normal choice.
    const std::vector<AiModelEntry> two = {model("r1", 1), model("r2", 2)};
    EXPECT_EQ(picked(two, machine(), std::nullopt, {{"r1", "r2"}}), "r2") << "largest installed";
    EXPECT_EQ(picked(two, machine(), std::nullopt, {}), "r1") << "smallest to download";
    EXPECT_EQ(picked(two, machine(), "r1", {{"r1", "r2"}}), "r1") << "selected and installed";
    EXPECT_EQ(picked(two, machine(), "r1", {{"r2"}}), "r2") << "selected but not installed";
    EXPECT_EQ(picked(two, machine(), "gone", {}), "r1");

    // With equal rank and size the list order decides: the later entry wins among installed
    // models, the earlier one when a download is needed.
    const std::vector<AiModelEntry> twins = {model("first", 1, 10), model("second", 1, 10)};
    EXPECT_EQ(picked(twins, machine(), std::nullopt, {{"first", "second"}}), "second");
    EXPECT_EQ(picked(twins, machine(), std::nullopt, {}), "first");

    // Rank is compared before size. "rank2" has just 1 byte, yet "small" is the one to download
    // because its rank is lower; bytes only separate "big" from "small".
    const std::vector<AiModelEntry> sizes = {model("big", 1, 20), model("small", 1, 10), model("rank2", 2, 1)};
    EXPECT_EQ(picked(sizes, machine(), std::nullopt, {{"big", "small"}}), "big");
    EXPECT_EQ(picked(sizes, machine(), std::nullopt, {}), "small");

    // 64000 MB is beyond the 16000 MB of the default machine, so neither being selected nor being
    // installed can save this model.
    AiModelEntry needs_memory = model("heavy", 3);
    needs_memory.min_ram_mb = 64000;
    const std::vector<AiModelEntry> mixed = {needs_memory, model("light", 1)};
    EXPECT_EQ(picked(mixed, machine(), "heavy", {{"heavy", "light"}}), "light") << "selected but no longer eligible";
    EXPECT_EQ(picked({needs_memory}, machine(), "heavy", {{"heavy"}}), "(none)");
    EXPECT_EQ(picked({}, machine(), std::nullopt, {}), "(none)");
}

TEST(HardwareFacts, GpuFactsFromTheVerdictsOfTheCurrentBuild) {
    TempDir ai;
    // The highest product of speed and size within build b1 must win: 20 * 2e9 = 4e10 beats 5 *
    // 1e9. The b0 verdict would give 1e15, so it would show at once if builds were mixed. A
    // verdict without a speed adds no rate.
    save_backend_verdict(ai.path(), {"vulkan", "b1", "a", 1, "ok", 20.0, 2000000000});
    save_backend_verdict(ai.path(), {"vulkan", "b1", "b", 1, "ok", 5.0, 1000000000});
    save_backend_verdict(ai.path(), {"vulkan", "b1", "nospeed", 1, "ok", std::nullopt, 5});
    save_backend_verdict(ai.path(), {"cpu", "b1", "failed", 1, "no card", std::nullopt, std::nullopt});
    save_backend_verdict(ai.path(), {"vulkan", "b0", "old", 1, "ok", 1000.0, 1000000000000});
    save_backend_verdict(ai.path(), {"cpu", "b0", "oldfail", 1, "no", std::nullopt, std::nullopt});
    // Copied under another name: counted by its content, not its name.
    write_file(ai / "backend" / "copy.txt", velquor::testing::read_file(ai / "backend" / "failed.json"));
    // Unparsable content must be passed over without spoiling the facts from the other files.
    write_file(ai / "backend" / "junk.json", "{");

    const GpuFacts g = gpu_facts_from_verdicts(ai.path(), "b1");
    EXPECT_TRUE(g.gpu_probed);
    EXPECT_EQ(g.gpu_rate, 4e10);
    // The id appears twice because the copied file is counted as well; repeated ids are not
    // merged.
    EXPECT_EQ(g.gpu_failed_ids, (std::vector<std::string>{"failed", "failed"}));

    // Verdicts exist, but none for this build, so the card counts as not probed.
    const GpuFacts other = gpu_facts_from_verdicts(ai.path(), "b9");
    EXPECT_FALSE(other.gpu_probed);
    EXPECT_TRUE(other.gpu_failed_ids.empty());

    TempDir empty;
    EXPECT_FALSE(gpu_facts_from_verdicts(empty.path(), "b1").gpu_probed);

    // Platform, memory and processor count come from the machine running the test, so the sizes
    // are only checked to be above zero, and the platform check holds only on 64-bit x86 Linux.
    const HardwareFacts facts = gather_hardware_facts(ai.path(), "b1");
    EXPECT_EQ(facts.platform, "linux-x64");
    EXPECT_GT(facts.total_ram_mb, 0u);
    EXPECT_GT(facts.cpu_count, 0u);
    EXPECT_EQ(facts.gpu_rate, 4e10);
}

}  // namespace
}  // namespace velquor::ai_backend
