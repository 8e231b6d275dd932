/*
 * Hashes a file block by block, so memory use stays the same for any file size, and reports
 * progress after each block. It ends with the hex digest, with no value when cancelled, or with a
 * thrown system error.
 */
#include "modules/file_download/file_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>

#include "crypto/digest.hpp"
#include "modules/file_download/regular_file.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"

namespace velquor::file_download {

std::optional<std::string> sha256_file_cancellable(const std::filesystem::path& path, const runtime::CancelToken& stop,
                                                   const HashBlockFn& on_block) {
    UniqueFd fd = open_regular_file(path, O_RDONLY);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_os_error(errno);
    // Taken once at the start, so a file that grows meanwhile can push done past size.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kHashBlockBytes]);
    crypto::Sha256 digest;
    std::uint64_t done = 0;
    for (;;) {
        // Checked before every read, so a cancel waits for one block at most.
        if (stop.is_cancelled()) return std::nullopt;
        const ssize_t n = read_fully(fd.get(), std::span(buffer.get(), kHashBlockBytes));
        if (n < 0) throw_os_error(errno);
        // An empty file ends here at once, with the digest of no bytes and no progress call.
        if (n == 0) return digest.finish_hex();
        digest.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(n)));
        // Reads of 1000 and then 500 bytes report 1000 and 1500.
        done += static_cast<std::uint64_t>(n);
        if (on_block) on_block(done, size);
    }
}

}  // namespace velquor::file_download
