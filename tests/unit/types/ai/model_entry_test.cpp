/*
 * Checks how an AiModelEntry, and a list of them, is read from JSON text: which fields may be left
 * out and what they become, which values are accepted, and the exact message of a refusal.
 * Successful reads go through read_entry and compare fields; failures go through read_error for
 * the bare message or read_error_with_place for line and column as well. Reading is held to types
 * and integer widths, so odd but well-typed values, such as a negative rate, pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/record_reading.hpp"
#include "types/ai/model_entry.hpp"

namespace velquor::types::ai {
namespace {

using testing::read_error;
using Models = std::vector<AiModelEntry>;

AiModelEntry read_entry(std::string_view text) { return json::read_text<AiModelEntry>(text); }

// Holds just the fields that have no default; the failure tests show each of the four reported as
// missing when it is left out.
constexpr std::string_view kMinimal = R"({"id":"m1","url":"https://h/m1.gguf","bytes":5,"sha256":"ab"})";

TEST(ModelEntry, MinimalObjectTakesEveryDefault) {
    const AiModelEntry e = read_entry(kMinimal);
    EXPECT_EQ(e.id, "m1");
    EXPECT_EQ(e.role, "primary");
    // The literal and the function are both compared, so a new default role has to be changed here
    // as well.
    EXPECT_EQ(e.role, default_model_role());
    EXPECT_EQ(e.url, "https://h/m1.gguf");
    EXPECT_EQ(e.bytes, 5u);
    EXPECT_EQ(e.sha256, "ab");
    EXPECT_EQ(e.context_max, 0u);
    EXPECT_EQ(e.min_ram_mb, 0u);
    EXPECT_EQ(e.rank, 0u);
    EXPECT_EQ(e.min_cpu_count, 0u);
    EXPECT_EQ(e.min_tok_per_sec, 0.0);
    EXPECT_FALSE(e.gpu_required);
    EXPECT_TRUE(e.platforms.empty());
    EXPECT_FALSE(e.display_name || e.description || e.server);
}

TEST(ModelEntry, FiveElementArrayReadsLikeTheObjectWithItsDefaults) {
    // Role comes second by position and must be written out here, although an object may omit it;
    // the ten elements after sha256 fall back to their defaults.
    const AiModelEntry e = read_entry(R"(["m1","primary","https://h/m1.gguf",5,"ab"])");
    EXPECT_EQ(e, read_entry(kMinimal));
    // Fills all fifteen positions, with null standing for absent in the optional ones. The
    // thirteenth element, 1.5, is min_tok_per_sec and the fourteenth, 4, is min_cpu_count, so
    // swapping those two would show.
    const AiModelEntry nulls =
        read_entry(R"(["m1","helper","u",5,"ab",7,8,["linux-x64"],null,null,3,true,1.5,4,null])");
    EXPECT_EQ(nulls.role, "helper");
    EXPECT_EQ(nulls.platforms, std::vector<std::string>{"linux-x64"});
    EXPECT_FALSE(nulls.display_name || nulls.description || nulls.server);
    EXPECT_EQ(nulls.min_tok_per_sec, 1.5);
    EXPECT_EQ(nulls.min_cpu_count, 4u);
}

TEST(ModelEntry, ValuesThatRead) {
    // The largest u64 must arrive exactly; passing it through a double would round it up to 2^64.
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":18446744073709551615,"sha256":"s"})").bytes,
              18446744073709551615u);
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":0,"sha256":"s"})").bytes, 0u);
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","contextMax":4294967295,"rank":4294967295})").rank,
              4294967295u);
    // A floating field takes integers and exponent forms too, and no range is applied: -5 reads as
    // -5.0.
    for (auto [text, rate] : std::vector<std::pair<std::string, double>>{
             {"12", 12.0}, {"-5", -5.0}, {"5000", 5000.0}, {"2.5e1", 25.0}}) {
        EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","minTokPerSec":)" + text + "}").min_tok_per_sec,
                  rate)
            << text;
    }
    EXPECT_TRUE(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","gpuRequired":true})").gpu_required);
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","role":"Primary"})").role, "Primary");
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","displayName":null})").display_name, std::nullopt);
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","server":null})").server, std::nullopt);
    // An empty object is a present tuning with nothing set, while the null above is no tuning at
    // all; an empty optional would not equal AiServerTuning{}.
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","server":{}})").server, AiServerTuning{});
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","platforms":[]})").platforms.size(), 0u);
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","platforms":["a","","a"]})").platforms,
              (std::vector<std::string>{"a", "", "a"}));
    EXPECT_EQ(read_entry(R"({"id":"m","url":"u","bytes":1,"sha256":"s","extra":{"x":[1]},"extra":null})").id, "m")
        << "an unknown key may repeat";
}

TEST(ModelEntry, ReadFailures) {
    const std::string s = R"("url":"u","bytes":1,"sha256":"s")";
    struct Case {
        std::string text;
        std::string message;
    };
    // A null counts as an occurrence, so displayName null followed by "x" is a duplicate. 1e9 is a
    // whole number but written as floating point, hence refused for u64. The array ["m"] reports
    // length 2 because role, the second element, has a default and url, the third, has none.
    const std::vector<Case> cases = {
        {"null", "invalid type: null, expected struct AiModelEntry"},
        {"{}", "missing field `id`"},
        {R"({"id":"m","bytes":1})", "missing field `url`"},
        {R"({"id":"m","url":"u"})", "missing field `bytes`"},
        {R"({"Id":"m",)" + s + "}", "missing field `id`"},
        {R"({"id":"m",)" + s + R"(,"displayName":null,"displayName":"x"})", "duplicate field `displayName`"},
        {R"({"id":"m",)" + s + R"(,"platforms":[],"platforms":[]})", "duplicate field `platforms`"},
        {R"({"id":"m",)" + s + R"(,"role":null})", "invalid type: null, expected a string"},
        {R"({"id":"m","url":"u","bytes":1.0,"sha256":"s"})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"id":"m","url":"u","bytes":1e9,"sha256":"s"})", "invalid type: floating point `1000000000.0`, expected u64"},
        {R"({"id":"m","url":"u","bytes":-1,"sha256":"s"})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":"m","url":"u","bytes":"1","sha256":"s"})", R"(invalid type: string "1", expected u64)"},
        {R"({"id":"m",)" + s + R"(,"contextMax":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"m",)" + s + R"(,"rank":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"m",)" + s + R"(,"gpuRequired":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"id":"m",)" + s + R"(,"platforms":null})", "invalid type: null, expected a sequence"},
        {R"({"id":"m",)" + s + R"(,"minTokPerSec":null})", "invalid type: null, expected f64"},
        {R"({"id":"m",)" + s + R"(,"server":{"ubatchSize":-2}})", "invalid value: integer `-2`, expected u32"},
        {"[]", "invalid length 0, expected struct AiModelEntry with 15 elements"},
        {R"(["m"])", "invalid length 2, expected struct AiModelEntry with 15 elements"},
        {R"(["m","primary","u"])", "invalid length 3, expected struct AiModelEntry with 15 elements"},
        {R"(["m","primary","u",1])", "invalid length 4, expected struct AiModelEntry with 15 elements"},
        {R"(["m",null,"u",1,"s"])", "invalid type: null, expected a string"},
        {R"(["m","p","u",1,"s",0,0,[],null,null,0,false,0,0,null,0])", "trailing characters"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error<AiModelEntry>(c.text), c.message) << c.text;
}

TEST(ModelEntry, ListIsReadWholeOrNotAtAll) {
    const std::string ok = R"({"id":"a","url":"u","bytes":1,"sha256":"s"})";
    EXPECT_TRUE(json::read_text<Models>("[]").empty());
    const Models twins = json::read_text<Models>("[" + ok + "," + ok + "]");
    ASSERT_EQ(twins.size(), 2u);
    EXPECT_EQ(twins[0].id, twins[1].id);
    // The fault sits between two good entries and still fails the whole read, so no partial list
    // comes back.
    EXPECT_EQ(read_error<Models>("[" + ok + R"(,{"id":"b","url":"u","bytes":1},)" + ok + "]"),
              "missing field `sha256`");
    EXPECT_EQ(testing::read_error_with_place<Models>("[\n" + ok + ",\n{\"id\":\"b\",\"url\":\"u\",\"bytes\":1}]"),
              "missing field `sha256` at line 3 column 30");
}

}  // namespace
}  // namespace velquor::types::ai
