/*
 * Undoes the codings named in a Content-Encoding value on a body held in memory. The value is
 * split at its commas into Coding values, and decode_content runs undo() over them from last to
 * first, each step reading the result of the one before. gzip and deflate go through zlib, br
 * through the brotli decoder, both by way of a fixed buffer. The size limit is checked before a
 * piece joins the result, so a small body cannot unpack without bound.
 */
#include "net/content_coding.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "util/error.hpp"

namespace velquor::net {
namespace {

// Unknown stands for a name not recognised, so that parsing never throws and the caller decides
// what to do with it.
enum class Coding { Identity, Gzip, Deflate, Brotli, Unknown };

constexpr std::size_t kChunk = 64 * 1024;

std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // The copy is lowered by hand for A to Z alone, so the process locale has no say in it.
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

Coding coding_of(std::string_view name) {
    const std::string n = lower_trimmed(name);
    if (n == "identity") return Coding::Identity;
    if (n == "gzip" || n == "x-gzip") return Coding::Gzip;
    if (n == "deflate") return Coding::Deflate;
    if (n == "br") return Coding::Brotli;
    return Coding::Unknown;
}

// "gzip, br" gives Gzip from bytes 0 to 4, then Brotli from " br", whose space coding_of trims. An
// empty element counts as Unknown.
std::vector<Coding> codings_of(std::string_view list) {
    std::vector<Coding> out;
    std::size_t at = 0;
    // `<=` lets the element after the last comma in, even an empty one, so the list returned has
    // at least one entry.
    while (at <= list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        out.push_back(coding_of(list.substr(at, comma - at)));
        at = comma + 1;
    }
    return out;
}

[[noreturn]] void too_long(std::size_t max_bytes) {
    throw Error("the decoded content is longer than " + std::to_string(max_bytes) + " bytes");
}

// Ends the zlib stream on every way out, throws included; `ready` keeps inflateEnd away from a
// stream whose set-up failed.
struct Inflater {
    z_stream z{};
    bool ready = false;
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};

// gzip: one member after another, as gzip itself writes appended files.
// deflate: the zlib form the standard names, or the raw form some servers send.
std::vector<std::uint8_t> inflate_all(std::span<const std::uint8_t> in, bool gzip, bool raw, std::size_t max_bytes) {
    Inflater inf;
    // zlib reads the wrapper from this number: 16 added means gzip, a negative value means raw
    // deflate without header or checksum, the plain value the zlib form.
    const int window = gzip ? 16 + MAX_WBITS : raw ? -MAX_WBITS : MAX_WBITS;
    if (inflateInit2(&inf.z, window) != Z_OK) throw std::bad_alloc();
    inf.ready = true;
    std::vector<std::uint8_t> out;
    // Only a first guess at the size, capped by the limit; the vector grows when the content
    // unpacks further.
    out.reserve(std::min(max_bytes, in.size() * 3));
    std::uint8_t buffer[kChunk];
    std::size_t fed = 0;
    for (;;) {
        if (inf.z.avail_in == 0 && fed < in.size()) {
            // avail_in is a uInt, narrower than size_t on 64-bit systems, so a huge body is fed in
            // pieces of at most 1 GiB.
            const std::size_t n = std::min<std::size_t>(in.size() - fed, 1u << 30);
            inf.z.next_in = const_cast<Bytef*>(in.data() + fed);
            inf.z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        inf.z.next_out = buffer;
        inf.z.avail_out = sizeof buffer;
        const int rc = inflate(&inf.z, Z_NO_FLUSH);
        const std::size_t got = sizeof buffer - inf.z.avail_out;
        if (out.size() + got > max_bytes) too_long(max_bytes);
        out.insert(out.end(), buffer, buffer + got);
        if (rc == Z_STREAM_END) {
            // Input may remain in zlib's current piece or in the part not fed yet; both count as
            // bytes after the end.
            const bool more = inf.z.avail_in > 0 || fed < in.size();
            if (!more) return out;
            if (!gzip) throw Error("the content has bytes after its end");
            // The reset keeps next_in and avail_in, so the next member is read from where this one
            // stopped and its output is appended.
            inflateReset(&inf.z);
            continue;
        }
        // Z_BUF_ERROR means no progress was possible; with all input used up, the stream lacks its
        // end. An empty body ends here too.
        if (rc == Z_BUF_ERROR && inf.z.avail_in == 0 && fed == in.size()) throw Error("the content is cut short");
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw Error("the content does not decode");
    }
}

struct BrotliFree {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

std::vector<std::uint8_t> unbrotli(std::span<const std::uint8_t> in, std::size_t max_bytes) {
    std::unique_ptr<BrotliDecoderState, BrotliFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) throw std::bad_alloc();
    std::vector<std::uint8_t> out;
    out.reserve(std::min(max_bytes, in.size() * 4));
    std::uint8_t buffer[kChunk];
    std::size_t avail_in = in.size();
    const std::uint8_t* next_in = in.data();
    for (;;) {
        std::size_t avail_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        // The call moves next_in and lowers avail_in itself, so input carries over between rounds
        // while the output buffer starts afresh.
        const auto rc = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        const std::size_t got = sizeof buffer - avail_out;
        if (out.size() + got > max_bytes) too_long(max_bytes);
        out.insert(out.end(), buffer, buffer + got);
        switch (rc) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (avail_in != 0) throw Error("the content has bytes after its end");
                return out;
            // The whole body was handed over at the start, so a wish for more input can only mean
            // a missing end.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: throw Error("the content is cut short");
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
            default: throw Error("the content does not decode");
        }
    }
}

std::vector<std::uint8_t> undo(Coding c, std::span<const std::uint8_t> in, std::size_t max_bytes) {
    switch (c) {
        case Coding::Identity:
            if (in.size() > max_bytes) too_long(max_bytes);
            return {in.begin(), in.end()};
        case Coding::Gzip: return inflate_all(in, true, false, max_bytes);
        case Coding::Deflate: {
            // A zlib stream starts with a header whose first two bytes, read
            // as a big-endian number, are a multiple of 31 and name method 8.
            const bool zlib_form = in.size() >= 2 && (in[0] & 0x0f) == 8 && ((in[0] << 8) | in[1]) % 31 == 0;
            // 0x78 0x9C passes as zlib: the low four bits are 8, and 0x789C is 30876, or 31 times
            // 996.
            return inflate_all(in, false, !zlib_form, max_bytes);
        }
        case Coding::Brotli: return unbrotli(in, max_bytes);
        case Coding::Unknown: break;
    }
    throw Error("the content coding is not known");
}

}  // namespace

bool is_known_content_coding(std::string_view coding) {
    for (Coding c : codings_of(coding))
        if (c == Coding::Unknown) return false;
    return true;
}

std::vector<std::uint8_t> decode_content(std::string_view coding, std::span<const std::uint8_t> body,
                                         std::size_t max_bytes) {
    const std::vector<Coding> codings = codings_of(coding);
    // Checked before any decoding, so an unknown name fails at once wherever it stands in the
    // list.
    for (Coding c : codings)
        if (c == Coding::Unknown) throw Error("the content coding " + std::string(coding) + " is not known");
    std::vector<std::uint8_t> now;
    std::span<const std::uint8_t> current = body;
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        now = undo(*it, current, max_bytes);  // reads `current` whole before `now` is replaced
        // `current` pointed into the buffer just replaced and must be set to the new one before
        // the next round.
        current = now;
    }
    return now;
}

}  // namespace velquor::net
