#include "modules/offline_keys/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace velquor::offline_keys {
namespace fs = std::filesystem;

namespace {

}  // namespace

std::optional<SecretBytes> read_key_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // One byte more than a key, so that a longer file shows itself.
    SecretBytes buffer(kKeyLength + 1);
    if (read_fully(fd.get(), buffer.span()) != static_cast<ssize_t>(kKeyLength)) return std::nullopt;
    return SecretBytes(buffer.span().first(kKeyLength));
}

void write_key_file(const fs::path& path, std::span<const std::uint8_t> key) {
    // Each missing folder on the way is made owner-only.
    platform::create_owner_only_dirs(path.parent_path());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw_os_error(errno);
    // A file that was already there keeps its old mode through open(); the
    // key must still be owner-only.
    if (::fchmod(fd.get(), 0600) != 0) throw_os_error(errno);
    // The key must be on disk before anything is sealed with it.
    if (int err = write_all_and_sync(fd.get(), key); err != 0) throw Error(write_failure_text(err));
    if (fd.close() != 0) throw_os_error(errno);
    sync_folder(path.parent_path());  // best effort: the file itself is already on disk
}

}  // namespace velquor::offline_keys
