#include "modules/platform_utils/store_temp_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/platform_utils/kv_store.hpp"
#include "platform/file_lock.hpp"
#include "platform/process_start_time.hpp"
#include "util/dir_stream.hpp"
#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform_utils {
namespace {

bool is_hex32(std::string_view s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The names write_file_atomic gives the temporary files of <stem>.<ext>;
// an empty stem stands for any.
bool is_atomic_temp_name(std::string_view name, std::string_view stem) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t kTail = 1 + 32 + suffix.size();  // ".<hex>.tmp"
    if (name.size() <= kTail || !name.ends_with(suffix)) return false;
    const std::string_view head = name.substr(0, name.size() - kTail);
    if (name[head.size()] != '.' || !is_hex32(name.substr(head.size() + 1, 32))) return false;
    return stem.empty() ? !head.empty() : head == stem;
}

int remove_stale_temp_files(const std::filesystem::path& in, std::string_view stem) {
    UniqueFd folder(::open(in.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return 0;
    const int dir_fd = folder.get();
    DirStream dir(::fdopendir(dir_fd));
    if (!dir) return 0;
    folder.release();  // the stream owns it now
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir.get())) {
        if (is_atomic_temp_name(e->d_name, stem)) names.emplace_back(e->d_name);
    }
    const auto started = platform::process_start_time();
    int removed = 0;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (changed < started && ::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace

int remove_stale_store_temp_files(const std::filesystem::path& data_dir) {
    // Every store write makes and renames its temporary file under the
    // store's lock: held here, none is a write of another instance still
    // under way.
    std::optional<platform::FileLock> across_instances;
    try {
        across_instances.emplace(platform::FileLock::hold(platform::lock_file_beside(store_path(data_dir))));
    } catch (const Error&) {
        return 0;  // no folder, or none this user can lock in
    }
    return remove_stale_temp_files(data_dir, "store");
}

int remove_stale_atomic_temp_files(const std::filesystem::path& dir) { return remove_stale_temp_files(dir, {}); }

}  // namespace velquor::platform_utils
