#include "modules/platform_utils/boot_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform_utils {

std::string boot_report_entry(std::int64_t unix_seconds, std::string_view line) {
    std::string entry = "[" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] ";
    entry += line;
    entry += '\n';
    return entry;
}

void boot_report(const std::filesystem::path& data_dir, std::string_view line) {
    try {
        platform::create_owner_only_dirs(data_dir);
    } catch (const Error& e) {
        throw Error(e.context());
    }
    const std::filesystem::path path = data_dir / "boot-report.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw Error(last_os_error_text());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string entry = boot_report_entry(seconds, line);
    // One write, so entries of overlapping callers never interleave.
    const ssize_t n = ::write(fd, entry.data(), entry.size());
    const int err = n < 0 ? errno : (static_cast<std::size_t>(n) < entry.size() ? EIO : 0);
    ::close(fd);
    if (err != 0) throw Error(os_error_text(err));
}

}  // namespace velquor::platform_utils
