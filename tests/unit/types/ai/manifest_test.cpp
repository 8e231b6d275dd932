/*
 * Feeds JSON texts to read_manifest and compares the AiManifest it returns, or the ReadError it
 * throws, with what is expected. Good texts cover the object form, the array form and mixtures of
 * the two. Failing texts go through manifest_error, which turns the exception into a plain string
 * so that one table can hold them. The asset and model constants are pasted into larger texts, and
 * no test changes shared state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/record_reading.hpp"
#include "types/ai/manifest.hpp"

namespace velquor::types::ai {
namespace {

// Returns the message without its place, or "(read)" when nothing was thrown, so a text that
// wrongly reads fails the comparison. Only ReadError is caught; another exception fails the
// calling test.
std::string manifest_error(std::string_view text) {
    try {
        (void)read_manifest(text);
    } catch (const json::ReadError& e) {
        return e.message();
    }
    return "(read)";
}

// Leaves out exe, so an asset read from it must come back with the default llama-server.exe.
constexpr std::string_view kAsset = R"({"url":"https://h/a.zip","bytes":9,"sha256":"ff"})";
constexpr std::string_view kModel = R"({"id":"w","url":"u","bytes":1,"sha256":"s"})";

TEST(Manifest, SmallestDocumentInEachForm) {
    AiManifest expected;
    expected.schema = 1;
    expected.runtime.build = "b1";
    // Spellings of one and the same record: array elements go by position, white space around the
    // document is skipped, a null speech equals an absent one, and unknown keys are passed over
    // even when repeated.
    for (std::string_view text : {
             R"({"schema":1,"runtime":{"build":"b1"}})",
             R"([1,{"build":"b1"}])",
             R"([1,["b1"]])",
             " \t\r\n{\"schema\":1,\"runtime\":{\"build\":\"b1\"}}\n ",
             R"({"schema":1,"runtime":{"build":"b1"},"speech":null})",
             R"({"schema":1,"runtime":{"build":"b1","x":[{}]},"extra":{"a":1},"extra":2})",
         }) {
        EXPECT_EQ(read_manifest(text), expected) << text;
    }
}

TEST(Manifest, FullDocumentWithBackendsModelsAndSpeech) {
    const std::string text = std::string(R"({"schema":2,"serial":77,"runtime":{"build":"b1","backends":{)") +
                             R"("linux-x64":{"cpu":)" + std::string(kAsset) + R"(,"vulkan":{"url":"v","bytes":1,"sha256":"s","exe":"srv"}},)" +
                             R"("win32-x64":{},"linux-x64":{"cpu":{"url":"later","bytes":2,"sha256":"t"}}}},)" +
                             R"("models":[)" + std::string(kModel) + R"(],)" +
                             R"("speech":{"build":"s1","whisper":{"k":)" + std::string(kAsset) + R"(,"k":{"url":"k2","bytes":3,"sha256":"z"}},)" +
                             R"("face":)" + std::string(kAsset) + R"(,"model":)" + std::string(kModel) + "}}";
    const AiManifest m = read_manifest(text);
    EXPECT_EQ(m.schema, 2u);
    EXPECT_EQ(m.serial, 77u);
    ASSERT_EQ(m.runtime.backends.size(), 2u);
    const BackendAssets& linux = m.runtime.backends.at("linux-x64");
    // The later entry is taken whole, not merged: it holds just cpu, so the vulkan asset of the
    // first entry is gone.
    ASSERT_EQ(linux.size(), 1u) << "the later platform entry replaces the earlier one";
    EXPECT_EQ(linux.at("cpu").url, "later");
    EXPECT_EQ(linux.at("cpu").exe, "llama-server.exe");
    EXPECT_TRUE(m.runtime.backends.at("win32-x64").empty());
    ASSERT_EQ(m.models.size(), 1u);
    ASSERT_TRUE(m.speech);
    EXPECT_EQ(m.speech->whisper.at("k").url, "k2");
    EXPECT_EQ(m.speech->face.exe, "llama-server.exe");
    EXPECT_EQ(m.speech->model.id, "w");

    const AiManifest copy = m;
    EXPECT_EQ(copy, m);
}

TEST(Manifest, ReadFailuresNameTheRecordAndField) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string runtime_part = R"("runtime":{"build":"b"})";
    // Missing fields are named in record order: {} lacks schema and runtime and reports schema. In
    // arrays the reported length is where the first missing required element would stand, not how
    // many were given: the speech pack ["s"] says 2, because its second element, the whisper map,
    // may be absent and the third, face, may not.
    const std::vector<Case> cases = {
        {"{}", "missing field `schema`"},
        {R"({"serial":1})", "missing field `schema`"},
        {R"({"schema":1})", "missing field `runtime`"},
        {R"({"schema":1,"runtime":null})", "invalid type: null, expected struct AiRuntimeManifest"},
        {R"({"schema":1,"runtime":{}})", "missing field `build`"},
        {R"({"schema":1,"schema":1,)" + runtime_part + "}", "duplicate field `schema`"},
        {R"({"schema":1,)" + runtime_part + R"(,"serial":1,"serial":1})", "duplicate field `serial`"},
        {R"({"schema":4294967296,)" + runtime_part + "}", "invalid value: integer `4294967296`, expected u32"},
        {R"({"schema":-1,)" + runtime_part + "}", "invalid value: integer `-1`, expected u32"},
        {R"({"schema":1.0,)" + runtime_part + "}", "invalid type: floating point `1.0`, expected u32"},
        {R"({"schema":"1",)" + runtime_part + "}", R"(invalid type: string "1", expected u32)"},
        {R"({"schema":1,)" + runtime_part + R"(,"models":null})", "invalid type: null, expected a sequence"},
        {R"({"schema":1,)" + runtime_part + R"(,"serial":null})", "invalid type: null, expected u64"},
        {R"({"schema":1,)" + runtime_part + R"(,"speech":{}})", "missing field `build`"},
        {R"({"schema":1,"runtime":{"build":"b","backends":null}})", "invalid type: null, expected a map"},
        {R"({"schema":1,"runtime":{"build":"b","backends":{"p":[]}}})", "invalid type: sequence, expected a map"},
        {R"({"schema":1,"runtime":{"build":"b","backends":{"p":{"cpu":{"exe":"x"}}}}})", "missing field `url`"},
        {R"({"schema":1,"runtime":{"build":"b","backends":{"p":{"cpu":{"url":"u","bytes":1,"sha256":"s","exe":null}}}}})",
         "invalid type: null, expected a string"},
        {R"({"schema":1,)" + runtime_part + R"(,"unknown":[1,})", "(syntax)"},
        {"[1]", "invalid length 1, expected struct AiManifest with 5 elements"},
        {"[]", "invalid length 0, expected struct AiManifest with 5 elements"},
        {R"([1,["b"],[],0,null,0])", "trailing characters"},
        {R"({"schema":1,)" + runtime_part + "} x", "trailing characters"},
        {R"({"schema":1,)" + runtime_part + R"(,"speech":["s",{}]})", "invalid length 2, expected struct AiSpeechPack with 4 elements"},
        {R"({"schema":1,)" + runtime_part + R"(,"speech":["s"]})", "invalid length 2, expected struct AiSpeechPack with 4 elements"},
        {R"({"schema":1,)" + runtime_part + R"(,"speech":["s",{},)" + std::string(kAsset) + "]}",
         "invalid length 3, expected struct AiSpeechPack with 4 elements"},
        {R"({"schema":1,"runtime":["b",{"p":{"cpu":["u",1]}}]})", "invalid length 2, expected struct AiRuntimeAsset with 4 elements"},
        {"null", "invalid type: null, expected struct AiManifest"},
    };
    for (const Case& c : cases) {
        const std::string got = manifest_error(c.text);
        // The "(syntax)" row leaves the wording open and asks only for a failure; it shows that
        // the value of an unknown key must still be well-formed.
        if (c.message == "(syntax)") EXPECT_NE(got, "(read)") << c.text;
        else EXPECT_EQ(got, c.message) << c.text;
    }
}

TEST(Manifest, PositionalSpeechPackNeedsAllFourAndAssetDefaultsExe) {
    // The positions are schema, runtime, models, serial, speech. The face array stops after three
    // elements, so its fourth, exe, takes the default.
    const std::string text = R"([1,["b"],[],0,["s",{},["u",1,"h"],)" + std::string(kModel) + "]]";
    const AiManifest m = read_manifest(text);
    ASSERT_TRUE(m.speech);
    EXPECT_EQ(m.speech->face, (AiRuntimeAsset{"u", 1, "h", "llama-server.exe"}));
}

TEST(Manifest, ErrorsCarryTheirPlace) {
    try {
        (void)read_manifest("{\"schema\":1,\n\"runtime\":{\"build\":\"b\"},\n\"serial\":-3}");
        // Reached only when nothing was thrown; without it a successful read would pass unnoticed.
        FAIL() << "read";
    } catch (const json::ReadError& e) {
        // The column is that of the value's last character, counted from 1: on the third line the
        // key and colon fill columns 1 to 9, the minus is 10 and the 3 is 11.
        EXPECT_EQ(e.context(), "invalid value: integer `-3`, expected u64 at line 3 column 11");
    }
}

}  // namespace
}  // namespace velquor::types::ai
