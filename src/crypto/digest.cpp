/*
 * Computes SHA-256 and MD5 through OpenSSL's EVP interface, for input that arrives in parts, for
 * whole strings and for files. A stream is initialised by its constructor, takes input in order
 * through update, and ends with finish, which marks it so that later calls throw. The string and
 * file helpers run through that same stream, so they fail in the same way.
 */
#include "crypto/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace velquor::crypto {
namespace {

constexpr std::size_t kFileBlockBytes = 1024 * 1024;

// Both algorithms are fetched on the first call, whichever is asked for. A fetch that fails stays
// null for the life of the process, so each later request for that algorithm throws.
const EVP_MD* algorithm_md(DigestAlgorithm algorithm) {
    // Fetched once: an explicit fetch spares every stream a provider lookup.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    const EVP_MD* md = algorithm == DigestAlgorithm::Sha256 ? sha256 : md5;
    if (md == nullptr) throw Error("the digest algorithm is not available");
    return md;
}

}  // namespace

struct DigestStream::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool finished = false;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

DigestStream::DigestStream(DigestAlgorithm algorithm) : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    // When this throws, impl_ is already built, so its destructor still frees the context.
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, algorithm_md(algorithm), nullptr) != 1) {
        throw Error("could not start a digest");
    }
}

DigestStream::~DigestStream() = default;
DigestStream::DigestStream(DigestStream&&) noexcept = default;
DigestStream& DigestStream::operator=(DigestStream&&) noexcept = default;

void DigestStream::update(std::span<const std::uint8_t> bytes) {
    if (impl_->finished) throw Error("digest already finished");
    // An empty span may carry a null pointer, so it never reaches OpenSSL.
    if (!bytes.empty() && EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) {
        throw Error("digest update failed");
    }
}

void DigestStream::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> DigestStream::finish() {
    if (impl_->finished) throw Error("digest already finished");
    // Room for the largest digest OpenSSL has, cut below to the real size: 32 bytes for SHA-256,
    // 16 for MD5.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &size) != 1) throw Error("digest finish failed");
    impl_->finished = true;
    out.resize(size);
    return out;
}

std::string DigestStream::finish_hex() { return to_hex(finish()); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: 0xA7 becomes "a7".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 d;
    d.update(bytes);
    return d.finish_hex();
}

std::string md5_hex(std::string_view bytes) {
    Md5 d;
    d.update(bytes);
    return d.finish_hex();
}

std::string file_digest_hex(DigestAlgorithm algorithm, const std::filesystem::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw_os_error(errno);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    DigestStream digest(algorithm);
    std::vector<std::uint8_t> block(kFileBlockBytes);
    for (;;) {
        ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0) {
            // A read interrupted by a signal is tried again. Short reads need no care, since just
            // the n bytes received are hashed.
            if (errno == EINTR) continue;
            throw_os_error(errno);
        }
        if (n == 0) break;
        digest.update(std::span(block.data(), static_cast<std::size_t>(n)));
    }
    return digest.finish_hex();
}

}  // namespace velquor::crypto
