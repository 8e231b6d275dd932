// The one accepted recording form and the chunk walk.
#include "modules/ai_speech/wav_decode.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fixtures/error_of.hpp"
#include "wav_builder.hpp"

namespace {

using namespace velquor;
using namespace velquor::testing;

// Feeds WAV files built in memory to decode_wav_16k_mono and compares the float samples or the
// refusal. The decoder walks the chunks to the end before judging: the last data chunk counts, the
// latest full fmt chunk decides the form, and their order doesn't matter. Only 16-bit mono PCM at
// 16 kHz gets through, and all refusals share one message. This helper just views the string's
// bytes, so the file must outlive the call.
std::vector<float> decode(const std::string& file) {
    return ai_speech::decode_wav_16k_mono(
        std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

TEST(WavDecode, CanonicalFileGivesScaledSamples) {
    std::vector<std::int16_t> samples(16'000, 0);
    samples[0] = 16'384;
    samples[1] = -32'768;
    samples[2] = 32'767;
    const std::string file = canonical_wav(samples);
    // The header is 12 bytes for RIFF, 24 for the fmt chunk and 8 for the data chunk's head;
    // 16,000 samples of two bytes follow.
    ASSERT_EQ(file.size(), 44u + 32'000u);
    const auto got = decode(file);
    ASSERT_EQ(got.size(), 16'000u);
    // Samples are divided by 32,768, so the lowest value gives exactly -1 while the highest,
    // 32,767, stays just under 1.
    EXPECT_EQ(got[0], 0.5f);
    EXPECT_EQ(got[1], -1.0f);
    EXPECT_EQ(got[2], 32'767.0f / 32'768.0f);
    EXPECT_EQ(got[3], 0.0f);
}

TEST(WavDecode, TableOfFiles) {
    const std::string fmt = wav_chunk("fmt ", fmt_body());
    const std::string two = pcm16({100, 200});
    struct Case {
        const char* name;
        std::string file;
        // An empty list is not the same as none: an empty data chunk is accepted and gives zero
        // samples.
        std::optional<std::vector<std::int16_t>> samples;  // none: refused
    };
    // In the case without a pad byte, the walk still skips 4 bytes for the 3-byte body and so
    // swallows the "d" of "data". The next identifier then starts at "ata" and the size read after
    // it is far beyond the file, so the file is refused.
    const std::vector<Case> cases = {
        {"odd-length LIST chunk skipped with its pad byte",
         wav_file(fmt + wav_chunk("LIST", "abc") + wav_chunk("data", two)), std::vector<std::int16_t>{100, 200}},
        {"LIST without its pad byte misplaces the walk",
         wav_file(fmt + wav_chunk("LIST", "abc", false) + wav_chunk("data", two)), std::nullopt},
        {"two data chunks: the second counts",
         wav_file(fmt + wav_chunk("data", pcm16({1, 2, 3})) + wav_chunk("data", pcm16({7}))), std::vector<std::int16_t>{7}},
        {"data before fmt", wav_file(wav_chunk("data", two) + fmt), std::vector<std::int16_t>{100, 200}},
        {"truncated data chunk", wav_file(fmt + wav_chunk("data", two, true, 400)), std::nullopt},
        {"truncated chunk after a good data chunk",
         wav_file(fmt + wav_chunk("data", two) + wav_chunk("LIST", "xy", true, 99)), std::nullopt},
        {"1 to 7 stray bytes after the last chunk", wav_file(fmt + wav_chunk("data", two)) + "1234567",
         std::vector<std::int16_t>{100, 200}},
        {"14-byte fmt chunk alone", wav_file(wav_chunk("fmt ", fmt_body().substr(0, 14)) + wav_chunk("data", two)),
         std::nullopt},
        {"14-byte fmt chunk after a good one is ignored",
         wav_file(fmt + wav_chunk("fmt ", fmt_body(1, 2).substr(0, 14)) + wav_chunk("data", two)),
         std::vector<std::int16_t>{100, 200}},
        {"a later fmt chunk decides anew", wav_file(fmt + wav_chunk("fmt ", fmt_body(1, 2)) + wav_chunk("data", two)),
         std::nullopt},
        {"stereo", wav_file(wav_chunk("fmt ", fmt_body(1, 2)) + wav_chunk("data", two)), std::nullopt},
        {"44.1 kHz", wav_file(wav_chunk("fmt ", fmt_body(1, 1, 44'100)) + wav_chunk("data", two)), std::nullopt},
        {"8-bit", wav_file(wav_chunk("fmt ", fmt_body(1, 1, 16'000, 8)) + wav_chunk("data", two)), std::nullopt},
        {"24-bit", wav_file(wav_chunk("fmt ", fmt_body(1, 1, 16'000, 24)) + wav_chunk("data", two)), std::nullopt},
        {"float samples", wav_file(wav_chunk("fmt ", fmt_body(3)) + wav_chunk("data", two)), std::nullopt},
        {"extensible format", wav_file(wav_chunk("fmt ", fmt_body(0xFFFE)) + wav_chunk("data", two)), std::nullopt},
        {"no data chunk", wav_file(fmt), std::nullopt},
        {"3-byte data chunk: one sample", wav_file(fmt + wav_chunk("data", pcm16({9}) + "x")),
         std::vector<std::int16_t>{9}},
        {"empty data chunk", wav_file(fmt + wav_chunk("data", "")), std::vector<std::int16_t>{}},
        {"not RIFF", "RIFX" + wav_file(fmt + wav_chunk("data", two)).substr(4), std::nullopt},
        {"not WAVE", wav_file(fmt + wav_chunk("data", two)).replace(8, 4, "AVI "), std::nullopt},
        {"19 bytes", std::string("RIFF\0\0\0\0WAVEfmt \0\0\0", 19), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case names go into the trace, since the refusals all read the same.
        if (!c.samples) {
            EXPECT_EQ(error_of([&] { (void)decode(c.file); }), "That recording can't be read.");
            continue;
        }
        std::vector<float> want;
        for (const std::int16_t s : *c.samples) want.push_back(static_cast<float>(s) / 32'768.0f);
        // Exact float comparison is sound here: a 16-bit value divided by a power of two loses
        // nothing.
        EXPECT_EQ(decode(c.file), want);
    }
}

}  // namespace
