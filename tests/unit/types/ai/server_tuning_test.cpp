/*
 * Follows AiServerTuning through three separate steps: reading from JSON, validation, and
 * conversion to command-line arguments. Reading accepts a number that fits its type,
 * validate_tuning returns the first range or word fault as a message, or nullopt, and
 * tuning_server_args turns the fields that are set into pairs of flag and value. A ubatchSize of
 * 4294967295, for example, passes the first step and fails the second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/record_reading.hpp"
#include "types/ai/server_tuning.hpp"

namespace velquor::types::ai {
namespace {

using testing::read_error;
using Args = std::vector<std::string>;

AiServerTuning read_tuning(std::string_view text) { return json::read_text<AiServerTuning>(text); }

TEST(ServerTuning, FullTuningGivesTenArgumentsInFixedOrderWhateverTheKeyOrder) {
    // Flag and value are separate elements, and the flags come in the same order as the elements
    // of the array form.
    const Args expected{"--reasoning", "auto", "-ub", "512", "--ctx-checkpoints", "8",
                        "--checkpoint-min-step", "256", "--cache-ram", "2048"};
    for (std::string_view text : {
             R"({"reasoning":"auto","ubatchSize":512,"ctxCheckpoints":8,"checkpointMinStep":256,"cacheRamMb":2048})",
             R"({"cacheRamMb":2048,"checkpointMinStep":256,"ctxCheckpoints":8,"ubatchSize":512,"reasoning":"auto"})",
             R"(["auto",512,8,256,2048])",
         }) {
        const AiServerTuning t = read_tuning(text);
        EXPECT_EQ(validate_tuning(t), std::nullopt) << text;
        EXPECT_EQ(tuning_server_args(t), expected) << text;
    }
}

TEST(ServerTuning, AbsentFieldsAreNotPassedButZeroIs) {
    // Zero is a setting and must reach the server; only an absent field yields no argument.
    // Testing the value instead of its presence would lose it.
    EXPECT_EQ(tuning_server_args(read_tuning(R"({"cacheRamMb":0})")), (Args{"--cache-ram", "0"}));
    EXPECT_EQ(tuning_server_args(read_tuning("{}")), Args{});
    // No field is required, so an empty array is a complete tuning, unlike an empty array for a
    // model or a manifest.
    EXPECT_EQ(tuning_server_args(read_tuning("[]")), Args{});
    EXPECT_EQ(validate_tuning(read_tuning("{}")), std::nullopt);
    EXPECT_EQ(read_tuning(R"({"ubatchSize":null})"), AiServerTuning{});
}

TEST(ServerTuning, ValidationBoundsAndFirstFaultOnly) {
    struct Case {
        AiServerTuning tuning;
        std::optional<std::string> message;
    };
    // The limits themselves are allowed, so rows stand on a limit and one past it: 4096 passes and
    // 4097 does not. The last row has two faults and expects only the ubatchSize message, as that
    // field is checked before cacheRamMb.
    const std::vector<Case> cases = {
        {{.ubatch_size = 32}, std::nullopt},
        {{.ubatch_size = 4096}, std::nullopt},
        {{.ubatch_size = 31}, "ubatchSize 31 is outside 32-4096"},
        {{.ubatch_size = 4097}, "ubatchSize 4097 is outside 32-4096"},
        {{.ubatch_size = 16}, "ubatchSize 16 is outside 32-4096"},
        {{.ubatch_size = 4294967295u}, "ubatchSize 4294967295 is outside 32-4096"},
        {{.ctx_checkpoints = 0}, std::nullopt},
        {{.ctx_checkpoints = 64}, std::nullopt},
        {{.ctx_checkpoints = 65}, "ctxCheckpoints 65 is outside 0-64"},
        {{.checkpoint_min_step = 65536}, std::nullopt},
        {{.checkpoint_min_step = 65537}, "checkpointMinStep 65537 is outside 0-65536"},
        {{.checkpoint_min_step = 70000}, "checkpointMinStep 70000 is outside 0-65536"},
        {{.cache_ram_mb = 65536}, std::nullopt},
        {{.cache_ram_mb = 65537}, "cacheRamMb 65537 is outside 0-65536"},
        {{.ubatch_size = 1, .cache_ram_mb = 70000}, "ubatchSize 1 is outside 32-4096"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate_tuning(c.tuning), c.message) << c.message.value_or("(passes)");
    }
    // The words are given as views and made into tunings one by one: GCC 12
    // at -O2 warns falsely on a table of tunings that hold strings.
    struct WordCase {
        std::string_view reasoning;
        std::optional<std::uint32_t> ubatch_size;
        std::optional<std::string> message;
    };
    // Words match exactly, case and spaces included. The empty word is a present value and is
    // refused, whereas an absent reasoning passes. A quote inside the word is escaped in the
    // message, and "maybe" with a ubatch_size of 1 shows that reasoning is checked first.
    const std::vector<WordCase> word_cases = {
        {"on", std::nullopt, std::nullopt},
        {"off", std::nullopt, std::nullopt},
        {"Auto", std::nullopt, R"(reasoning must be on, off or auto, not "Auto")"},
        {" on", std::nullopt, R"(reasoning must be on, off or auto, not " on")"},
        {"", std::nullopt, R"(reasoning must be on, off or auto, not "")"},
        {"a\"b", std::nullopt, R"(reasoning must be on, off or auto, not "a\"b")"},
        {"maybe", 1, R"(reasoning must be on, off or auto, not "maybe")"},
    };
    for (const WordCase& c : word_cases) {
        const AiServerTuning tuning{.reasoning = std::string(c.reasoning), .ubatch_size = c.ubatch_size};
        EXPECT_EQ(validate_tuning(tuning), c.message) << c.message.value_or("(passes)");
    }
}

TEST(ServerTuning, ReadingRules) {
    // The null skips the second position and the elements after the third are missing; both leave
    // their fields unset.
    const AiServerTuning positional = read_tuning(R"(["off",null,4])");
    EXPECT_EQ(positional, (AiServerTuning{.reasoning = "off", .ctx_checkpoints = 4}));
    EXPECT_EQ(read_tuning(R"({"UbatchSize":1,"ubatchsize":2})"), AiServerTuning{}) << "keys differing in case are skipped";
    EXPECT_EQ(read_tuning(R"({"ubatchSize":4294967295})").ubatch_size, 4294967295u);

    struct Case {
        std::string_view text;
        std::string message;
    };
    // The written form decides, not the value: 512.0 is refused although it is whole. There are
    // five fields, so a sixth element counts as trailing characters.
    const std::vector<Case> cases = {
        {R"({"ubatchSize":512,"ubatchSize":512})", "duplicate field `ubatchSize`"},
        {R"({"ubatchSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"ubatchSize":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"ubatchSize":512.0})", "invalid type: floating point `512.0`, expected u32"},
        {R"({"ubatchSize":"512"})", R"(invalid type: string "512", expected u32)"},
        {R"({"reasoning":5})", "invalid type: integer `5`, expected a string"},
        {R"(["on",1,2,3,4,5])", "trailing characters"},
        {"null", "invalid type: null, expected struct AiServerTuning"},
        {R"("on")", R"(invalid type: string "on", expected struct AiServerTuning)"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error<AiServerTuning>(c.text), c.message) << c.text;
    // Column 28 is the closing quote of the second key, so the repeat is refused before its value
    // is read.
    EXPECT_EQ(testing::read_error_with_place<AiServerTuning>(R"({"ubatchSize":1,"ubatchSize":2})"),
              "duplicate field `ubatchSize` at line 1 column 28");
}

}  // namespace
}  // namespace velquor::types::ai
