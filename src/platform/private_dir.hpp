#pragma once
// Folders only this user may enter.
#include <sys/types.h>

#include <filesystem>

namespace velquor::platform {

// Creates dir with its missing parents; dir itself, when new, gets mode 0700.
// An existing folder is accepted as it is. Throws velquor::Error.
void create_private_dir(const std::filesystem::path& dir);

// Creates dir and its missing parents, each new folder with mode 0700; those
// that exist are left as they are. Throws velquor::Error carrying only the
// system's text ("Not a directory (os error 20)") for callers to wrap.
void create_owner_only_dirs(const std::filesystem::path& dir);

// Takes group and other access away from an existing folder of this user,
// not through a link. Best effort: a folder it cannot change stays as it is.
void restrict_to_owner(const std::filesystem::path& dir) noexcept;

// For a folder in a shared place such as /tmp: creates it 0700, or accepts an
// existing one only when it is a real folder (not a link) owned by this user,
// taking group and other access away if it has any. Throws velquor::Error.
void ensure_private_shared_dir(const std::filesystem::path& dir);

// For the app's data folder, which may be given (--data-dir): an existing
// one is refused unless it belongs to this user and no one else may write
// in it, as a folder in a shared place is; a missing one is left for its
// maker to report. Throws velquor::Error ("the data folder <dir> belongs to
// another user: …", "… can be changed by other users: …").
void ensure_own_data_dir(const std::filesystem::path& dir);
// The same as if this process were the user `uid`'s (tests, which cannot
// make a folder of another owner without root).
void ensure_own_data_dir(const std::filesystem::path& dir, uid_t uid);

}  // namespace velquor::platform
