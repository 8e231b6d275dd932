#include "util/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "util/detail/atomic_write_steps.hpp"
#include "util/dir_stream.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"
#include "util/uuid.hpp"
#include "util/writer_lock.hpp"

namespace velquor {
namespace {

bool is_hex32(std::string_view s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The names atomic_temp_path gives the temporary files of <stem>.<ext>; an
// empty stem stands for any.
bool is_atomic_temp_name(std::string_view name, std::string_view stem) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t kTail = 1 + 32 + suffix.size();  // ".<hex>.tmp"
    if (name.size() <= kTail || !name.ends_with(suffix)) return false;
    const std::string_view head = name.substr(0, name.size() - kTail);
    if (name[head.size()] != '.' || !is_hex32(name.substr(head.size() + 1, 32))) return false;
    return stem.empty() ? !head.empty() : head == stem;
}

// A new temporary file for target, locked. A clean-up that took the name in
// the instant before the lock leaves ENOENT: another name is tried.
UniqueFd create_temp(const std::filesystem::path& target, std::string& temp_name) {
    constexpr int kTries = 3;
    for (int i = 0;; ++i) {
        temp_name = atomic_temp_path(target, Uuid::random_v4().simple()).string();
        UniqueFd fd = create_locked_file(temp_name);
        if (fd || errno != ENOENT || i + 1 == kTries) return fd;
    }
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::string_view hex32) {
    const std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    stem += '.';
    stem += hex32;
    stem += ".tmp";
    return target.parent_path() / stem;
}

void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    write_file_atomic(target, bytes, detail::AtomicWriteSteps{});
}

void write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                       const detail::AtomicWriteSteps& steps) {
    // What the app keeps is its user's alone.
    std::string temp_name;
    UniqueFd fd = create_temp(target, temp_name);
    if (!fd) throw_os_error(errno);
    // The lock belongs to the open file, not to one descriptor: this second
    // one keeps it past the close, whose failure must still stop the rename,
    // until the file has its final name.
    const UniqueFd held(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!held) {
        const int dup_error = errno;
        ::unlink(temp_name.c_str());
        throw_os_error(dup_error);
    }

    int err = write_all_and_sync(fd.get(), bytes);
    if (fd.close() != 0 && err == 0 && errno != EINTR) err = errno;
    if (err == 0 && steps.rename(temp_name.c_str(), target.string().c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp_name.c_str());
        throw Error(write_failure_text(err));
    }
    // The rename is only durable once the folder's entry is on disk too. The
    // target already holds the new content here, so a failure is not reported:
    // callers take an error to mean "target unchanged".
    steps.sync_folder(target.parent_path());
}

void write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    write_file_atomic(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

template <typename IsTempName>
int remove_unheld_temp_files(const std::filesystem::path& dir, const IsTempName& is_temp_name,
                             std::chrono::system_clock::time_point changed_before) {
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return 0;
    const int dir_fd = folder.get();
    DirStream listing(::fdopendir(dir_fd));
    if (!listing) return 0;
    folder.release();  // the stream owns it now
    std::vector<std::string> names;
    while (dirent* e = ::readdir(listing.get())) {
        if (is_temp_name(std::string_view(e->d_name))) names.emplace_back(e->d_name);
    }
    int removed = 0;
    for (const std::string& name : names) {
        const std::optional<UnusedEntry> left = claim_unused_entry(dir_fd, name.c_str(), EntryKind::File);
        if (!left) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(left->status.st_mtim.tv_sec) +
                std::chrono::nanoseconds(left->status.st_mtim.tv_nsec)));
        // Removed while its lock is held: no writer can be using it.
        if (changed < changed_before && ::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace

int remove_stale_atomic_temp_files(const std::filesystem::path& dir, std::string_view stem,
                                   std::chrono::system_clock::time_point changed_before) {
    return remove_unheld_temp_files(
        dir, [stem](std::string_view name) { return is_atomic_temp_name(name, stem); }, changed_before);
}

int remove_stale_temp_files(const std::filesystem::path& dir, bool (*is_temp_name)(std::string_view name),
                            std::chrono::system_clock::time_point changed_before) {
    return remove_unheld_temp_files(dir, is_temp_name, changed_before);
}

}  // namespace velquor
