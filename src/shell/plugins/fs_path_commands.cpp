/*
 * Runs the file commands that name their target by path. Each handler takes the path from the JSON
 * arguments, gets the file scope from the gate, resolves the path with one of the scoped_ helpers
 * and only then makes a system call. Which helper fits depends on the call: scoped_target for what
 * is read or changed in place, scoped_new_target for what may be created, scoped_entry for the
 * name itself. Contents are read and written through open_regular_file, which judges the opened
 * file once more. Failures leave as exceptions, mostly through fail_os, which reads errno, so code
 * holding an error elsewhere must store it there first.
 */
#include "shell/plugins/fs_path_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "shell/plugins/access_gate.hpp"
#include "shell/plugins/fs_scoped_path.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/same_file.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/whole_file.hpp"

namespace velquor::shell::plugins::fs_detail {
namespace {

namespace fs = std::filesystem;

std::string path_arg(const PluginContext& c, json::Object* args, std::string_view key = "path") {
    return arg<std::string>(c, args, key);
}

// Puts the library's error into errno because fail_os takes its cause from there; this gives
// std::filesystem failures the same message form as failed system calls.
[[noreturn]] void fail_code(const std::string& what, const fs::path& path, const std::error_code& ec) {
    errno = ec.value();
    fail_os(what, path);
}

ByteBuffer read_all(const config::PathScope& scope, const fs::path& path, const std::string& given) {
    UniqueFd fd = open_regular_file(scope, path, given, O_RDONLY);
    struct stat st {};
    // A failed fstat or an empty size is no error here: read_to_end is then given 0, and a real
    // fault shows up in read.error.
    const std::uint64_t size = ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    WholeFile read = velquor::read_to_end(fd.get(), size);
    if (read.error != 0) {
        // The read reports its error in the result, so it is copied to errno for fail_os to pick
        // up.
        errno = read.error;
        fail_os("failed to read", path);
    }
    return std::move(read.bytes);
}

void write_bytes(int fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
    // write_all hands back its error as a value, which goes to fail_write directly and not by way
    // of errno.
    if (const int err = write_all(fd, bytes); err != 0) fail_write(err, path);
}

void write_command(const PluginContext& c, json::Object* args, std::span<const std::uint8_t> bytes) {
    const auto given = path_arg(c, args);
    const auto scope = c.gate->fs_scope();
    auto path = scoped_new_target(scope, given);
    const bool append = option_flag(c, args, "options", "append", false);
    const bool create = option_flag(c, args, "options", "create", true);
    const bool create_new = option_flag(c, args, "options", "createNew", false);
    // With no options the flags are O_WRONLY, O_TRUNC and O_CREAT: the old contents are replaced,
    // or the file is made. createNew creates even when create is false, and its O_EXCL makes an
    // existing file fail with EEXIST.
    int flags = O_WRONLY | (append ? O_APPEND : O_TRUNC);
    if (create || create_new) flags |= O_CREAT;
    if (create_new) flags |= O_EXCL;
    UniqueFd fd = open_regular_file(scope, path, given, flags);
    write_bytes(fd.get(), bytes, path);
}

// Copies into `to` in place, keeping the source's permission bits; the
// target is opened without following links and is never the source itself.
void copy_contents(const config::PathScope& scope, const fs::path& from, const std::string& from_given,
                   const fs::path& to, const std::string& to_given) {
    UniqueFd in = open_regular_file(scope, from, from_given, O_RDONLY);
    struct stat from_st {};
    if (::fstat(in.get(), &from_st) != 0) fail_os("failed to copy", from);
    // O_TRUNC is left out on purpose: the target may turn out to be the source, and emptying it at
    // the open would lose the data before the check below.
    UniqueFd out = open_regular_file(scope, to, to_given, O_WRONLY | O_CREAT, from_st.st_mode & 0777);
    struct stat to_st {};
    if (::fstat(out.get(), &to_st) != 0) fail_os("failed to copy", from);
    // Compares the two open files, not their paths, so a second name for the source (a hard link)
    // is caught as well. This has to come before the ftruncate.
    if (same_file(to_st, from_st)) {
        errno = EEXIST;
        fail_os("failed to copy", from);
    }
    // From here on the old target contents are gone; a later read or write failure leaves a partly
    // written target behind.
    if (::ftruncate(out.get(), 0) != 0) fail_os("failed to copy", from);
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        // A signal may interrupt the read before any data came; that is repeated and not treated
        // as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_os("failed to copy", from);
        if (n == 0) break;
        write_bytes(out.get(), {buffer.data(), static_cast<std::size_t>(n)}, to);
    }
    // The mode given to open is cut by the umask and ignored for a file that already exists. A
    // source of 0664 under umask 022 would yield 0644; fchmod sets the full 0664.
    if (::fchmod(out.get(), from_st.st_mode & 0777) != 0) fail_os("failed to copy", from);
}

// For a folder, adds up the regular files at every depth: 100 bytes at the top and 50 in a
// subfolder give 150. A path that is missing fails, while something that is no folder and has no
// readable size counts as 0.
std::uint64_t tree_size(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec) fail_code("failed to read", path, ec);
    if (!fs::is_directory(status)) {
        auto n = fs::file_size(path, ec);
        return ec ? 0 : n;
    }
    std::uint64_t total = 0;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) total += it->file_size(ec);
        // The loop condition tests this same code, so an error from looking at one entry must be
        // cleared or it would end the walk. Only errors of the iteration itself reach the check
        // after the loop.
        ec.clear();
    }
    if (ec) fail_code("failed to read", path, ec);
    return total;
}

PluginResult exists(PluginContext& c, json::Object* args) {
    auto path = scoped_target(c.gate->fs_scope(), path_arg(c, args));
    struct stat st {};
    // Whatever makes lstat fail gives false, not an error; a path outside the scope has already
    // thrown above and is never answered with false.
    return json::Value(::lstat(path.c_str(), &st) == 0);
}

PluginResult stat_command(PluginContext& c, json::Object* args) {
    auto path = scoped_target(c.gate->fs_scope(), path_arg(c, args));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail_os("failed to get information about", path);
    return stat_json(st);
}

PluginResult lstat_command(PluginContext& c, json::Object* args) {
    // scoped_entry keeps a link at the last step. scoped_target would have followed it, and lstat
    // could then never report a link.
    auto path = scoped_entry(c.gate->fs_scope(), path_arg(c, args));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) fail_os("failed to get information about", path);
    return stat_json(st);
}

PluginResult read_dir(PluginContext& c, json::Object* args) {
    auto path = scoped_target(c.gate->fs_scope(), path_arg(c, args));
    std::error_code ec;
    json::Array entries;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate code for each entry, so that a broken link or an entry just deleted does not
        // stop the listing through ec.
        std::error_code kind;
        auto status = it->symlink_status(kind);
        json::Object e;
        e.insert_or_assign("name", it->path().filename().string());
        // A link to a folder is reported as both isDirectory and isSymlink, so that the caller can
        // enter it. A link to a file has only isSymlink set, since isFile looks at the entry
        // itself.
        e.insert_or_assign("isDirectory", fs::is_directory(status) || (fs::is_symlink(status) && it->is_directory(kind)));
        e.insert_or_assign("isFile", fs::is_regular_file(status));
        e.insert_or_assign("isSymlink", fs::is_symlink(status));
        entries.emplace_back(std::move(e));
    }
    if (ec) fail_code("failed to read the folder", path, ec);
    return json::Value(std::move(entries));
}

PluginResult read_file(PluginContext& c, json::Object* args) {
    const auto given = path_arg(c, args);
    const auto scope = c.gate->fs_scope();
    auto path = scoped_target(scope, given);
    return ipc::ByteBody{read_all(scope, path, given)};
}

PluginResult read_text_file(PluginContext& c, json::Object* args) {
    const auto given = path_arg(c, args);
    const auto scope = c.gate->fs_scope();
    auto path = scoped_target(scope, given);
    auto bytes = read_all(scope, path, given);
    std::string text(bytes.begin(), bytes.end());
    // The whole file is checked before it becomes a JSON string; a single invalid sequence refuses
    // all of it. read_file returns such contents as bytes.
    if (!is_valid_utf8(text)) throw Error("the file " + path.string() + " is not UTF-8 text");
    return json::Value(std::move(text));
}

PluginResult write_file(PluginContext& c, json::Object* args) {
    write_command(c, args, byte_array_arg(c, args, "data"));
    return json::Value();
}

PluginResult write_text_file(PluginContext& c, json::Object* args) {
    auto text = arg<std::string>(c, args, "data");
    // The span only views text, which stays alive until write_command has returned.
    write_command(c, args, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return json::Value();
}

PluginResult mkdir_command(PluginContext& c, json::Object* args) {
    auto path = scoped_new_target(c.gate->fs_scope(), path_arg(c, args));
    // The recursive form makes missing parents and accepts a folder that already exists; the plain
    // form fails on both.
    if (option_flag(c, args, "options", "recursive", false)) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) fail_code("failed to create the folder", path, ec);
    } else if (::mkdir(path.c_str(), 0755) != 0) {
        fail_os("failed to create the folder", path);
    }
    return json::Value();
}

PluginResult remove_command(PluginContext& c, json::Object* args) {
    auto scope = c.gate->fs_scope();
    auto path = scoped_entry(scope, path_arg(c, args));
    if (option_flag(c, args, "options", "recursive", false)) {
        // Must run before remove_all, which deletes as it goes and could not be undone on meeting
        // a refused entry.
        require_whole_tree_allowed(scope, path);
        std::error_code ec;
        // remove_all treats a missing path as success with a count of 0; that is turned into
        // ENOENT so both forms fail alike on a missing path.
        if (fs::remove_all(path, ec) == 0 && !ec) {
            errno = ENOENT;
            fail_os("failed to remove", path);
        }
        if (ec) fail_code("failed to remove", path, ec);
    } else {
        struct stat st {};
        // lstat does not follow links, so a link to a folder is unlinked and its target stays. If
        // lstat fails, unlink fails too and supplies the errno that is reported. rmdir takes empty
        // folders only.
        int rc = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
        if (rc != 0) fail_os("failed to remove", path);
    }
    return json::Value();
}

PluginResult rename_command(PluginContext& c, json::Object* args) {
    auto scope = c.gate->fs_scope();
    auto from = scoped_entry(scope, path_arg(c, args, "oldPath"));
    auto to = scoped_entry(scope, path_arg(c, args, "newPath"));
    require_whole_tree_allowed(scope, from);
    require_whole_tree_allowed(scope, to);  // a folder replaced by the rename goes too
    if (::rename(from.c_str(), to.c_str()) != 0) fail_os("failed to rename", from);
    return json::Value();
}

PluginResult copy_file(PluginContext& c, json::Object* args) {
    auto scope = c.gate->fs_scope();
    const auto from_given = path_arg(c, args, "fromPath");
    const auto to_given = path_arg(c, args, "toPath");
    auto from = scoped_target(scope, from_given);
    auto to = scoped_new_target(scope, to_given);
    copy_contents(scope, from, from_given, to, to_given);
    return json::Value();
}

PluginResult truncate_command(PluginContext& c, json::Object* args) {
    const auto given = path_arg(c, args);
    const auto scope = c.gate->fs_scope();
    auto path = scoped_target(scope, given);
    // Without len the file is emptied. A len beyond the present end extends the file with zero
    // bytes.
    auto len = arg<std::optional<std::uint64_t>>(c, args, "len").value_or(0);
    // No O_CREAT, so a missing file is an error and is not made.
    UniqueFd fd = open_regular_file(scope, path, given, O_WRONLY);
    if (::ftruncate(fd.get(), static_cast<off_t>(len)) != 0) fail_os("failed to truncate", path);
    return json::Value();
}

PluginResult size_command(PluginContext& c, json::Object* args) {
    auto path = scoped_target(c.gate->fs_scope(), path_arg(c, args));
    return json::Value(tree_size(path));
}

}  // namespace

std::vector<PluginCommand> path_commands() {
    // The handlers make blocking file system calls, hence the pool for each of them.
    constexpr RunOn pool = RunOn::BlockingPool;
    return {
        {"exists", pool, exists},
        {"stat", pool, stat_command},
        {"lstat", pool, lstat_command},
        {"read_dir", pool, read_dir},
        {"read_file", pool, read_file},
        {"read_text_file", pool, read_text_file},
        {"write_file", pool, write_file},
        {"write_text_file", pool, write_text_file},
        {"mkdir", pool, mkdir_command},
        {"remove", pool, remove_command},
        {"rename", pool, rename_command},
        {"copy_file", pool, copy_file},
        {"truncate", pool, truncate_command},
        {"size", pool, size_command},
    };
}

}  // namespace velquor::shell::plugins::fs_detail
