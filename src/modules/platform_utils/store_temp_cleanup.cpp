#include "modules/platform_utils/store_temp_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_start_time.hpp"
#include "util/dir_stream.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform_utils {
namespace {

bool is_hex32(std::string_view s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The names write_file_atomic gives store.json's temporary files.
bool is_store_temp_name(std::string_view name) {
    constexpr std::string_view prefix = "store.", suffix = ".tmp";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    return is_hex32(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

}  // namespace

int remove_stale_store_temp_files(const std::filesystem::path& data_dir) {
    UniqueFd folder(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return 0;
    const int dir_fd = folder.get();
    DirStream dir(::fdopendir(dir_fd));
    if (!dir) return 0;
    folder.release();  // the stream owns it now
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir.get())) {
        if (is_store_temp_name(e->d_name)) names.emplace_back(e->d_name);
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

}  // namespace velquor::platform_utils
