#include "modules/platform_utils/boot_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdint>
#include <span>

#include "platform/file_lock.hpp"
#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/lock_wait.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform_utils {

std::string boot_report_entry(std::int64_t unix_seconds, std::string_view line) {
    std::string entry = "[" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] ";
    entry += line;
    entry += '\n';
    return entry;
}

void boot_report(const std::filesystem::path& data_dir, std::string_view line) {
    boot_report(data_dir, line, ::write);
}

void boot_report(const std::filesystem::path& data_dir, std::string_view line, const WriteCall& write_call) {
    try {
        platform::create_owner_only_dirs(data_dir);
    } catch (const Error& e) {
        throw Error(e.context());
    }
    const std::filesystem::path path = data_dir / "boot-report.log";
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throw_os_error(errno);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string entry = boot_report_entry(seconds, line);
    // Overlapping callers append one at a time, so the end found here is
    // where this entry starts and the place to cut back to. Another
    // instance holding it for long costs this one the bound only.
    platform::lock_across_instances(fd.get(), lock_wait_limit());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_os_error(errno);
    std::span left(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size());
    const int err = write_advancing(fd.get(), left, write_call);
    if (err == 0) return;
    // No half line is left for the next entry to run into.
    if (left.size() < entry.size()) (void)::ftruncate(fd.get(), st.st_size);
    throw_write_failure(err);
}

}  // namespace velquor::platform_utils
