#pragma once
// Small WAV files built chunk by chunk, for the recording tests.
#include <cstdint>
#include <string>
#include <vector>

namespace velquor::testing {

inline void put_u16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
inline void put_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A chunk: identifier, declared size (the body's length unless given), body,
// and the pad byte after an odd body.
inline std::string wav_chunk(const std::string& id, const std::string& body, bool pad = true,
                             std::int64_t declared = -1) {
    std::string c = id;
    put_u32(c, static_cast<std::uint32_t>(declared < 0 ? body.size() : static_cast<std::uint64_t>(declared)));
    c += body;
    if (pad && body.size() % 2 == 1) c += '\0';
    return c;
}

inline std::string fmt_body(std::uint16_t format = 1, std::uint16_t channels = 1, std::uint32_t rate = 16'000,
                            std::uint16_t bits = 16) {
    std::string b;
    put_u16(b, format);
    put_u16(b, channels);
    put_u32(b, rate);
    put_u32(b, rate * channels * bits / 8);
    put_u16(b, static_cast<std::uint16_t>(channels * bits / 8));
    put_u16(b, bits);
    return b;
}

inline std::string pcm16(const std::vector<std::int16_t>& samples) {
    std::string b;
    for (const std::int16_t s : samples) put_u16(b, static_cast<std::uint16_t>(s));
    return b;
}

// "RIFF" size "WAVE" and the chunks.
inline std::string wav_file(const std::string& chunks) {
    std::string f = "RIFF";
    put_u32(f, static_cast<std::uint32_t>(4 + chunks.size()));
    f += "WAVE";
    f += chunks;
    return f;
}

inline std::string canonical_wav(const std::vector<std::int16_t>& samples) {
    return wav_file(wav_chunk("fmt ", fmt_body()) + wav_chunk("data", pcm16(samples)));
}

}  // namespace velquor::testing
