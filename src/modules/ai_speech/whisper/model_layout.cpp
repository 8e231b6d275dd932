/*
 * Steps through a model container without keeping its contents: counts and sizes are read, the
 * payloads they describe are skipped. Reader holds the position, and one failed read or skip makes
 * the whole check fail. The parts must be visited in file order, since a part's place is known
 * only once those ahead of it have been passed.
 */
#include "modules/ai_speech/whisper/model_layout.hpp"

#include <ggml.h>

#include <cstring>
#include <optional>

namespace velquor::ai_speech {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int kHyperParameters = 11;

// Reads the container front to back; every read must find its bytes.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool at_end() const { return at_ == bytes_.size(); }
    std::optional<std::int32_t> i32() {
        if (bytes_.size() - at_ < 4) return std::nullopt;
        std::int32_t v;
        std::memcpy(&v, bytes_.data() + at_, 4);  // little-endian, as the files are
        at_ += 4;
        return v;
    }
    bool skip(std::uint64_t n) {
        // at_ never passes the size, so the subtraction can't wrap; comparing at_ + n instead
        // could overflow for a large n.
        if (bytes_.size() - at_ < n) return false;
        at_ += static_cast<std::size_t>(n);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

bool tensor_ok(Reader& r) {
    const auto dims = r.i32();
    const auto name_length = r.i32();
    const auto type = r.i32();
    if (!dims || !name_length || !type) return false;
    // The type must be in range before ggml is asked for its block size.
    if (*dims < 1 || *dims > 4 || *name_length < 1 || *type < 0 || *type >= GGML_TYPE_COUNT) return false;
    const auto t = static_cast<ggml_type>(*type);
    const std::int64_t block = ggml_blck_size(t);
    const std::uint64_t block_bytes = ggml_type_size(t);
    if (block <= 0 || block_bytes == 0) return false;  // a type the library no longer has
    std::uint64_t elements = 1;
    for (std::int32_t i = 0; i < *dims; ++i) {
        const auto d = r.i32();
        if (!d || *d < 1) return false;
        elements *= static_cast<std::uint64_t>(*d);
        if (elements > (std::uint64_t{1} << 40)) return false;
    }
    // Quantised types store whole blocks: with 32 elements in 18 bytes, 64 elements take 36 bytes
    // and 40 are refused.
    if (elements % static_cast<std::uint64_t>(block) != 0) return false;
    return r.skip(static_cast<std::uint64_t>(*name_length)) &&
           r.skip(elements / static_cast<std::uint64_t>(block) * block_bytes);
}

}  // namespace

bool whisper_model_layout_ok(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    const auto magic = r.i32();
    if (!magic || static_cast<std::uint32_t>(*magic) != kMagic) return false;
    for (int i = 0; i < kHyperParameters; ++i)
        if (!r.i32()) return false;

    const auto mels = r.i32();
    const auto bins = r.i32();
    if (!mels || !bins || *mels < 0 || *bins < 0) return false;
    // Both factors are below 2^31, so four times their product stays under 2^64 and can't wrap.
    if (!r.skip(std::uint64_t{4} * static_cast<std::uint64_t>(*mels) * static_cast<std::uint64_t>(*bins)))
        return false;

    const auto tokens = r.i32();
    if (!tokens || *tokens < 0) return false;
    // A false, huge count costs little: each token needs at least its 4 length bytes, so the loop
    // ends when the bytes do.
    for (std::int32_t i = 0; i < *tokens; ++i) {
        const auto length = r.i32();
        if (!length || *length < 0 || !r.skip(static_cast<std::uint64_t>(*length))) return false;
    }

    if (r.at_end()) return false;  // no tensors at all
    while (!r.at_end())
        if (!tensor_ok(r)) return false;
    return true;
}

}  // namespace velquor::ai_speech
