/*
 * Gives the page numbered handles to open files. Opening resolves the path within the scope and
 * puts the descriptor into the resource table; later commands find it by "rid" and do not consult
 * the scope again. A handle is made either for bytes (OpenFile) or for lines (LineReader), and
 * each kind is looked up by its own type. Commands run on the blocking pool, so each handle has a
 * mutex for whatever moves its position or changes its contents.
 */
#include "shell/plugins/fs_handle_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "shell/plugins/access_gate.hpp"
#include "shell/plugins/fs_scoped_path.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/json/args.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace velquor::shell::plugins::fs_detail {
namespace {

// Reads are capped so one call cannot ask for an unbounded buffer.
constexpr std::uint64_t kMaxReadBytes = 64ull * 1024 * 1024;

struct OpenFile : Resource {
    OpenFile(UniqueFd f, std::filesystem::path p) : fd(std::move(f)), path(std::move(p)) {}
    std::mutex mutex;  // one operation at a time keeps the file position meaningful
    UniqueFd fd;
    std::filesystem::path path;
};

// The descriptor runs ahead of the lines given out: `buffer` holds bytes already read but not yet
// returned, so both may only be touched under `mutex`.
struct LineReader : Resource {
    LineReader(UniqueFd f, std::filesystem::path p) : fd(std::move(f)), path(std::move(p)) {}
    std::mutex mutex;
    UniqueFd fd;
    std::filesystem::path path;
    std::string buffer;
    bool at_end = false;
};

std::uint64_t rid_arg(const PluginContext& c, json::Object* args) { return arg<std::uint64_t>(c, args, "rid"); }

// `create_default` sets what the options leave out. With no options, "open" gives read only, and
// "create" gives write only with O_CREAT and O_TRUNC.
int open_flags(const PluginContext& c, json::Object* args, bool create_default) {
    bool read = option_flag(c, args, "options", "read", !create_default);
    bool write = option_flag(c, args, "options", "write", create_default);
    bool append = option_flag(c, args, "options", "append", false);
    bool truncate = option_flag(c, args, "options", "truncate", create_default);
    bool create = option_flag(c, args, "options", "create", create_default);
    bool create_new = option_flag(c, args, "options", "createNew", false);
    // Appending implies writing, so this must come before the access mode is chosen; {"append":
    // true} on "open" gives O_RDWR with O_APPEND.
    write = write || append;
    int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    if (append) flags |= O_APPEND;
    // Truncating and creating count only with write access; a read-only open drops these options
    // silently.
    if (truncate && write) flags |= O_TRUNC;
    if ((create || create_new) && write) flags |= O_CREAT;
    // O_EXCL makes the open fail if the file exists; the line above adds O_CREAT for `createNew`,
    // without which O_EXCL has no defined meaning.
    if (create_new && write) flags |= O_EXCL;
    return flags;
}

PluginResult open_with(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args,
                       bool create_default) {
    const auto given = arg<std::string>(c, args, "path");
    const int flags = open_flags(c, args, create_default);
    const auto scope = c.gate->fs_scope();
    // With O_CREAT the file may not exist yet, so the path is resolved as a new target.
    auto path = (flags & O_CREAT) ? scoped_new_target(scope, given) : scoped_target(scope, given);
    UniqueFd fd = open_regular_file(scope, path, given, flags);
    return json::Value(resources->add(std::make_shared<OpenFile>(std::move(fd), path)));
}

PluginResult read_command(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args) {
    auto file = resources->get<OpenFile>(rid_arg(c, args));
    auto len = arg<std::uint64_t>(c, args, "len");
    // Checked before the buffer is made. The number in the text is `kMaxReadBytes` written out, so
    // change both together.
    if (len > kMaxReadBytes) throw Error(json::invalid_args("len", c.command, "at most 67108864 bytes per read"));
    ByteBuffer bytes;
    resize_for_overwrite(bytes, static_cast<std::size_t>(len));
    std::lock_guard lock(file->mutex);
    ssize_t n;
    do n = ::read(file->fd.get(), bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) fail_os("failed to read", file->path);
    // One read may bring fewer bytes than asked, so the buffer is cut to what came. For a `len`
    // above 0, an empty body means the end of the file.
    bytes.resize(static_cast<std::size_t>(n));
    return ipc::ByteBody{std::move(bytes)};
}

PluginResult write_command(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args) {
    auto file = resources->get<OpenFile>(rid_arg(c, args));
    auto bytes = byte_array_arg(c, args, "data");
    // Held over the whole write, so two calls on one handle cannot mix their bytes.
    std::lock_guard lock(file->mutex);
    if (const int err = write_all(file->fd.get(), bytes); err != 0) fail_write(err, file->path);
    return json::Value(static_cast<std::uint64_t>(bytes.size()));
}

PluginResult seek_command(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args) {
    auto file = resources->get<OpenFile>(rid_arg(c, args));
    auto offset = arg<std::int64_t>(c, args, "offset");
    auto whence = arg<std::uint64_t>(c, args, "whence");
    // Checked here because the choice below would take any larger number as the end.
    if (whence > 2) throw Error(json::invalid_args("whence", c.command, "expected 0 (start), 1 (current) or 2 (end)"));
    std::lock_guard lock(file->mutex);
    // The offset may be negative: -10 from the end of a 100-byte file gives 90. A result before
    // the start makes lseek fail.
    off_t at = ::lseek(file->fd.get(), static_cast<off_t>(offset),
                       whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
    if (at < 0) fail_os("failed to seek in", file->path);
    return json::Value(static_cast<std::uint64_t>(at));
}

// Needs no lock, since fstat neither uses nor moves the file position.
PluginResult fstat_command(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args) {
    auto file = resources->get<OpenFile>(rid_arg(c, args));
    struct stat st {};
    if (::fstat(file->fd.get(), &st) != 0) fail_os("failed to get information about", file->path);
    return stat_json(st);
}

PluginResult ftruncate_command(const std::shared_ptr<ResourceTable>& resources, PluginContext& c,
                               json::Object* args) {
    auto file = resources->get<OpenFile>(rid_arg(c, args));
    // Without "len" the file is emptied. The file position stays where it was, so a later write
    // without append may leave a gap of zeros.
    auto len = arg<std::optional<std::uint64_t>>(c, args, "len").value_or(0);
    std::lock_guard lock(file->mutex);
    if (::ftruncate(file->fd.get(), static_cast<off_t>(len)) != 0) fail_os("failed to truncate", file->path);
    return json::Value();
}

PluginResult lines_open(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args) {
    const auto given = arg<std::string>(c, args, "path");
    const auto scope = c.gate->fs_scope();
    auto path = scoped_target(scope, given);
    UniqueFd fd = open_regular_file(scope, path, given, O_RDONLY);
    return json::Value(resources->add(std::make_shared<LineReader>(std::move(fd), path)));
}

// The next line without its line end, or null after the last one.
PluginResult lines_next(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args) {
    auto reader = resources->get<LineReader>(rid_arg(c, args));
    std::lock_guard lock(reader->mutex);
    for (;;) {
        // Buffered lines are served before more is read. "a\r\nb" gives "a", then "b", then null.
        if (auto nl = reader->buffer.find('\n'); nl != std::string::npos) {
            std::string line = reader->buffer.substr(0, nl);
            // The line leaves the buffer before it is checked, so after a UTF-8 error the next
            // call goes on with the following line.
            reader->buffer.erase(0, nl + 1);
            if (line.ends_with('\r')) line.pop_back();
            if (!is_valid_utf8(line)) throw Error("the file " + reader->path.string() + " is not UTF-8 text");
            return json::Value(std::move(line));
        }
        // What is left after the last line end is returned once as a line; a file that ends in a
        // line end gives no extra empty one.
        if (reader->at_end) {
            if (reader->buffer.empty()) return json::Value();
            std::string line = std::move(reader->buffer);
            // A moved-from string has no promised content, so it is cleared to make the next call
            // return null.
            reader->buffer.clear();
            if (!is_valid_utf8(line)) throw Error("the file " + reader->path.string() + " is not UTF-8 text");
            return json::Value(std::move(line));
        }
        char chunk[16 * 1024];
        ssize_t n = ::read(reader->fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_os("failed to read", reader->path);
        if (n == 0) reader->at_end = true;
        reader->buffer.append(chunk, static_cast<std::size_t>(n));
        // No line end was in the buffer before this chunk, so the limit bounds how much one
        // unfinished line can gather.
        if (reader->buffer.size() > kMaxReadBytes) throw Error("a line of " + reader->path.string() + " is too long");
    }
}

}  // namespace

// Each handler holds its own shared pointer to the table. `bind` fits the plain functions to the
// handler type; "open" and "create" are one function that differs only in its defaults.
std::vector<PluginCommand> handle_commands(std::shared_ptr<ResourceTable> r) {
    constexpr RunOn pool = RunOn::BlockingPool;
    auto bind = [r](PluginResult (*f)(const std::shared_ptr<ResourceTable>&, PluginContext&, json::Object*)) {
        return PluginHandler([r, f](PluginContext& c, json::Object* args) { return f(r, c, args); });
    };
    return {
        {"open", pool, PluginHandler([r](PluginContext& c, json::Object* a) { return open_with(r, c, a, false); })},
        {"create", pool, PluginHandler([r](PluginContext& c, json::Object* a) { return open_with(r, c, a, true); })},
        {"read", pool, bind(read_command)},
        {"write", pool, bind(write_command)},
        {"seek", pool, bind(seek_command)},
        {"fstat", pool, bind(fstat_command)},
        {"ftruncate", pool, bind(ftruncate_command)},
        {"read_text_file_lines", pool, bind(lines_open)},
        {"read_text_file_lines_next", pool, bind(lines_next)},
    };
}

}  // namespace velquor::shell::plugins::fs_detail
