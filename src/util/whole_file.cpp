/*
 * Reads and writes whole regular files through descriptors from open_regular_nofollow, and lists
 * folders with readdir. Both path-based readers end in read_to_end, which grows its buffer until a
 * read leaves part of it unfilled. Reads and listings hand errno values back in their results,
 * while the synced write throws.
 */
#include "util/whole_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/dir_stream.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/large_string.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"

namespace velquor {

WholeFile read_to_end(int fd, std::uint64_t size_hint) {
    WholeFile result;
    // Room for the whole file and one byte more, so the end shows at once.
    resize_for_overwrite(result.bytes, size_hint > 0 ? static_cast<std::size_t>(size_hint) + 1 : 4096);
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = read_fully(fd, std::span(result.bytes).subspan(filled));
        if (n < 0) {
            result.error = errno;
            result.bytes.clear();
            return result;
        }
        filled += static_cast<std::size_t>(n);
        // A hint of 100 gives a buffer of 101: a file of 100 bytes leaves one unfilled and ends
        // here, while a longer one fills all 101 and goes round again with 202.
        if (filled < result.bytes.size()) break;  // the end of the file
        result.bytes.resize(result.bytes.size() * 2);  // keeps what was read; the rest unset
    }
    result.bytes.resize(filled);
    return result;
}

WholeFile read_whole_file(const std::filesystem::path& path) {
    const RegularFile file = open_regular_nofollow(path, O_RDONLY);
    if (!file) {
        WholeFile result;
        result.error = file.error;
        return result;
    }
    return read_to_end(file.fd.get(), file.size());
}

void write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    RegularFile file = open_regular_nofollow(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!file) throw_os_error(file.error);
    int err = write_all_and_sync(file.fd.get(), bytes);
    // Closed by hand because the destructor would ignore a failure; an earlier write error is
    // kept, as it came first.
    if (file.fd.close() != 0 && err == 0) err = errno;
    if (err != 0) throw Error(write_failure_text(err));
}

std::optional<std::string> read_whole_file_text(const std::filesystem::path& path) {
    const WholeFile file = read_whole_file(path);
    if (file.error != 0) return std::nullopt;
    return string_copy_of(file.bytes);
}

FolderListing list_folder(const std::filesystem::path& folder) {
    FolderListing listing;
    const DirStream dir(::opendir(folder.c_str()));
    if (!dir) {
        listing.error = errno;
        return listing;
    }
    // An entry that cannot be read ends the walk there; what was read stands.
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end,
        // so a zero set beforehand tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            listing.entry_error = errno;
            return listing;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.names.push_back(std::move(name));
    }
}

}  // namespace velquor
