#include "modules/offline_keys/sealed_file_read.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/read_ahead.hpp"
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
// From this size on the file is read on a thread of its own, at most
// kReadLead ahead of the decryption, in larger pieces: every piece the
// reader finishes may wake the other thread, and at 256 KiB those wake-ups
// cost more than the cache they keep warm.
constexpr std::size_t kReadAheadFrom = std::size_t{4} << 20;
constexpr std::size_t kAheadPiece = std::size_t{1} << 20;
constexpr std::size_t kReadLead = std::size_t{16} << 20;

// Leaves nothing of a failed opening in the buffer.
void discard(SealedParts& parts) noexcept {
    wipe_bytes(parts.text.data(), parts.text.size());
    parts.text.clear();
}

[[noreturn]] void not_authentic(const SealedFileRules& rules, SealedParts& parts) {
    discard(parts);
    throw Error(std::string(rules.not_authentic_text));
}

// The tag and one byte beyond into parts.tag: 0, or the errno of the read;
// parts.changed tells a file that grew since fstat.
int read_tag(int fd, SealedParts& parts) {
    std::uint8_t tail[crypto::AesGcm::kTagBytes + 1];
    const ssize_t tail_read = pread_fully(fd, tail, static_cast<off_t>(crypto::AesGcm::kNonceBytes + parts.text.size()));
    if (tail_read < 0) return errno;
    std::copy_n(tail, parts.tag.size(), parts.tag.begin());
    parts.changed = static_cast<std::size_t>(tail_read) != parts.tag.size();
    return 0;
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
        if (error != 0) {
            discard(parts);
            return error;
        }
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
    if (nonce_read < 0) {
        const int read_error = errno;
        discard(parts);
        return read_error;
    }
    if (static_cast<std::size_t>(nonce_read) != parts.nonce.size()) not_authentic(rules, parts);
    // The next pieces are copied out of the page cache on a thread of their
    // own while this one decrypts: the read then costs little beyond the
    // decryption.
    const bool own_thread = size >= kReadAheadFrom;
    ReadAhead ahead(fd.get(), static_cast<off_t>(crypto::AesGcm::kNonceBytes), parts.text,
                    own_thread ? kAheadPiece : kPiece, kReadLead,
                    own_thread ? ReadAhead::Mode::own_thread : ReadAhead::Mode::callers_thread);
    // The reader stopped before anything is wiped: it writes into the text.
    const auto fail = [&](int read_error) {
        ahead.stop();
        if (read_error == 0) not_authentic(rules, parts);
        discard(parts);
        return read_error;
    };
    crypto::AesGcm::Opening opening(cipher, associated, parts.nonce);
    for (;;) {
        const std::optional<std::span<std::uint8_t>> piece = ahead.next();
        // A file that shrank while read is not authentic as read.
        if (!piece) return fail(ahead.error());
        if (piece->empty()) break;
        if (!opening.decrypt(*piece)) return fail(0);
    }
    ahead.stop();
    // The tag and one byte beyond: a file that grew since fstat shows.
    if (const int tag_error = read_tag(fd.get(), parts); tag_error != 0) return fail(tag_error);
    if (parts.changed || !opening.finish(parts.tag)) not_authentic(rules, parts);
    return 0;
}

}  // namespace velquor::offline_keys
