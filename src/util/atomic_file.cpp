#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/detail/atomic_write_steps.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"
#include "util/uuid.hpp"

namespace velquor {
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
    const auto temp = atomic_temp_path(target, Uuid::random_v4().simple());
    const std::string temp_name = temp.string();

    // What the app keeps is its user's alone.
    UniqueFd fd(::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw_os_error(errno);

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

}  // namespace velquor
