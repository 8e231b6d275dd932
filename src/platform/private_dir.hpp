#pragma once
// Folders only this user may enter.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string_view>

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

// For a folder the app keeps its own files in (the data folder, its log
// folder), which may be given (--data-dir) or be a link to a folder
// elsewhere: one of this user's is made theirs alone (group and other access
// taken away, the link's target when it is a link) and used; only what
// cannot be made so is refused. A missing folder, or something other than a
// folder, is left for its maker to report. Throws velquor::Error
// ("<what> <dir> belongs to another user: use a folder of your own",
// "<what> <dir> is a link to <target>, which does not exist: …",
// "<what> <dir> can be changed by other users and cannot be made yours
// alone: … (<system's text>)", and on a read-only disk "<what> <dir> cannot
// be made yours alone: the disk is read-only: …").
void make_own_folder_private(const std::filesystem::path& dir, std::string_view what);
// The same as if this process were the user `uid`'s (tests, which cannot
// make a folder of another owner without root), changing modes through
// `change_mode` (tests, which cannot mount a read-only disk).
using ChangeMode = int (*)(const char* path, mode_t mode);
void make_own_folder_private(const std::filesystem::path& dir, std::string_view what, uid_t uid,
                             ChangeMode change_mode = ::chmod);

}  // namespace velquor::platform
