#include "modules/offline_keys/sealed_file_read.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/error.hpp"
#include "util/open_regular_nofollow.hpp"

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

}  // namespace

int read_sealed_file(const std::filesystem::path& path, SealedParts& parts) {
    const RegularFile file = open_regular_nofollow(path, O_RDONLY);
    if (!file) return file.error;
    const int fd = file.fd.get();
    const auto size = static_cast<std::size_t>(file.size());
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

void open_sealed_parts(KeyCell& cell, const SealedFileRules& rules, std::string_view associated,
                       SealedParts& parts) {
    if (parts.file_size < rules.shortest) throw Error(std::string(rules.too_short_text));
    const crypto::AesGcm& cipher = cell.cipher();
    if (parts.file_size < kSealOverhead || parts.changed ||
        !cipher.open_in_place(associated, parts.nonce, parts.text, parts.tag)) {
        throw Error(std::string(rules.not_authentic_text));
    }
}

}  // namespace velquor::offline_keys
