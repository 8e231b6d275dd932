/*
 * Walks the chunks of a RIFF/WAVE buffer, keeps the format verdict and the place of the sample
 * data, and converts the samples once the walk has ended, so the two chunks may come in either
 * order. Rejections all go through unreadable(), with one text.
 */
#include "modules/ai_speech/wav_decode.hpp"

#include <cstring>
#include <optional>

#include "util/error.hpp"

namespace velquor::ai_speech {
namespace {

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool tag_is(std::span<const std::uint8_t> b, std::size_t at, const char (&tag)[5]) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

[[noreturn]] void unreadable() { throw Error(std::string(kRecordingUnreadable)); }

struct DataBody {
    std::size_t offset = 0;
    std::size_t size = 0;
};

}  // namespace

std::vector<float> decode_wav_16k_mono(std::span<const std::uint8_t> bytes) {
    const std::size_t end = bytes.size();
    // Twenty bytes are the 12-byte file header plus one 8-byte chunk header, which the first pass
    // of the loop reads without a further check.
    if (end < 20 || !tag_is(bytes, 0, "RIFF") || !tag_is(bytes, 8, "WAVE")) unreadable();

    bool format_ok = false;
    std::optional<DataBody> data;
    std::size_t p = 12;
    for (;;) {
        const std::size_t n = u32(bytes, p + 4);
        const std::size_t body = p + 8;
        // Subtracting avoids the overflow that body + n could have; end - body can't wrap, as 8
        // header bytes were found before each pass.
        if (n > end - body) unreadable();
        if (tag_is(bytes, p, "data")) {
            data = DataBody{body, n};
        } else if (tag_is(bytes, p, "fmt ") && n >= 16) {
            format_ok = u16(bytes, body) == 1 && u16(bytes, body + 2) == 1 && u32(bytes, body + 4) == 16'000 &&
                        u16(bytes, body + 14) == 16;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 6.
        const std::size_t next = body + n + (n & 1);
        if (next > end || end - next < 8) break;
        p = next;
    }
    if (!format_ok || !data) unreadable();

    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<float> samples(data->size / 2);
    const std::uint8_t* at = bytes.data() + data->offset;
    for (float& s : samples) {
        s = static_cast<float>(static_cast<std::int16_t>(at[0] | (at[1] << 8))) * (1.0f / 32768.0f);
        at += 2;
    }
    return samples;
}

}  // namespace velquor::ai_speech
