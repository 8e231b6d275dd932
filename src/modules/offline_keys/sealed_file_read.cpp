#include "modules/offline_keys/sealed_file_read.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/secret_bytes.hpp"

namespace velquor::offline_keys {
namespace {

// Fills the three parts in order with as many reads as it takes; the number
// of bytes read, or -1 with errno.
ssize_t read_parts(int fd, std::span<iovec> parts) {
    ssize_t total = 0;
    std::size_t first = 0;
    while (first < parts.size()) {
        const ssize_t n = ::readv(fd, parts.data() + first, static_cast<int>(parts.size() - first));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        total += n;
        auto left = static_cast<std::size_t>(n);
        while (first < parts.size() && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (first < parts.size()) {
            parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return total;
}

// The open file, `size` bytes long when opened, into `parts` in one go.
int read_whole(int fd, std::size_t size, SealedParts& parts) {
    parts.file_size = size;
    parts.changed = false;
    if (size < kSealOverhead) {
        parts.text.clear();
        return 0;
    }
    resize_for_overwrite(parts.text, size - kSealOverhead);
    // One byte beyond: a file that grew since fstat shows as a changed file.
    std::uint8_t beyond = 0;
    iovec io[4] = {{parts.nonce.data(), parts.nonce.size()},
                   {parts.text.data(), parts.text.size()},
                   {parts.tag.data(), parts.tag.size()},
                   {&beyond, 1}};
    const ssize_t n = read_parts(fd, io);
    if (n < 0) return errno;
    // A file that changed size while read is not authentic as read.
    parts.changed = static_cast<std::size_t>(n) != size;
    return 0;
}

// Files from this size on are read and decrypted piece by piece; a piece
// stays in the processor's cache between the read and the decryption.
constexpr std::size_t kPiecewiseFrom = std::size_t{1} << 20;
constexpr std::size_t kPiece = std::size_t{256} << 10;

// Leaves nothing of a failed opening in the buffer.
void discard(SealedParts& parts) noexcept {
    wipe_bytes(parts.text.data(), parts.text.size());
    parts.text.clear();
}

[[noreturn]] void not_authentic(const SealedFileRules& rules, SealedParts& parts) {
    discard(parts);
    throw Error(std::string(rules.not_authentic_text));
}

}  // namespace

int read_sealed_file(const std::filesystem::path& path, SealedParts& parts) {
    const RegularFile file = open_regular_nofollow(path, O_RDONLY);
    if (!file) return file.error;
    return read_whole(file.fd.get(), static_cast<std::size_t>(file.size()), parts);
}

void open_sealed_parts(KeyCell& cell, const SealedFileRules& rules, std::string_view associated,
                       SealedParts& parts) {
    if (parts.file_size < rules.shortest) throw Error(std::string(rules.too_short_text));
    const crypto::AesGcm& cipher = cell.cipher();
    if (parts.file_size < kSealOverhead || parts.changed ||
        !cipher.open_in_place(associated, parts.nonce, parts.text, parts.tag)) {
        throw Error(std::string(rules.not_authentic_text));
    }
}

int read_and_open_sealed_file(const std::filesystem::path& path, KeyCell& cell, const SealedFileRules& rules,
                              std::string_view associated, SealedParts& parts) {
    const RegularFile file = open_regular_nofollow(path, O_RDONLY);
    if (!file) return file.error;
    const UniqueFd& fd = file.fd;
    const auto size = static_cast<std::size_t>(file.size());
    int error = 0;
    if (size < kPiecewiseFrom) {
        error = read_whole(fd.get(), size, parts);
        if (error != 0) return error;
        try {
            open_sealed_parts(cell, rules, associated, parts);
        } catch (...) {
            discard(parts);
            throw;
        }
        return 0;
    }

    parts.file_size = size;
    parts.changed = false;
    if (size < rules.shortest) throw Error(std::string(rules.too_short_text));
    const crypto::AesGcm& cipher = cell.cipher();
    resize_for_overwrite(parts.text, size - kSealOverhead);

    const ssize_t nonce_read = read_fully(fd.get(), parts.nonce);
    if (nonce_read < 0) return errno;
    if (static_cast<std::size_t>(nonce_read) != parts.nonce.size()) not_authentic(rules, parts);
    crypto::AesGcm::Opening opening(cipher, associated, parts.nonce);
    for (std::size_t done = 0; done < parts.text.size();) {
        const std::span<std::uint8_t> piece =
            std::span(parts.text).subspan(done, std::min(kPiece, parts.text.size() - done));
        const ssize_t n = read_fully(fd.get(), piece);
        if (n < 0) {
            error = errno;
            discard(parts);
            return error;
        }
        // A file that shrank while read is not authentic as read.
        if (static_cast<std::size_t>(n) != piece.size() || !opening.decrypt(piece)) not_authentic(rules, parts);
        done += piece.size();
    }
    // The tag and one byte beyond: a file that grew since fstat shows.
    std::uint8_t tail[crypto::AesGcm::kTagBytes + 1];
    const ssize_t tail_read = read_fully(fd.get(), tail);
    if (tail_read < 0) {
        error = errno;
        discard(parts);
        return error;
    }
    std::copy_n(tail, parts.tag.size(), parts.tag.begin());
    parts.changed = static_cast<std::size_t>(tail_read) != parts.tag.size();
    if (parts.changed || !opening.finish(parts.tag)) not_authentic(rules, parts);
    return 0;
}

}  // namespace velquor::offline_keys
