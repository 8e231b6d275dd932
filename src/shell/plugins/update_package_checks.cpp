/*
 * Decides whether an unpacked update can be installed: a file must be a plain ELF file for this
 * processor, and the program must pass its own self-check and answer with the offered version. The
 * check runs in a locked scratch folder that is removed with its InstallFolder object. Failures
 * are kept apart throughout: UnusablePackage blames the package, a plain Error blames this machine
 * or the moment. ready_package_file has to come before check_build_runs_here for the program,
 * since it sets the execute permission.
 */
#include "shell/plugins/update_package_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/elf_file.hpp"
#include "platform/keeper/keeper_program.hpp"
#include "platform/process.hpp"
#include "platform/process_capture.hpp"
#include "shell/plugins/update_pair_install.hpp"
#include "util/error.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/without_folder.hpp"
#include "util/writer_lock.hpp"

namespace velquor::shell::plugins::update_detail {
namespace {

namespace fs = std::filesystem;

// What a program's answer may show in a message.
constexpr std::size_t kShownAnswer = 80;
constexpr std::size_t kShownFault = 300;
constexpr std::size_t kAnswerCap = 4096;

// Shows the file name without its folder.
[[noreturn]] void not_for_here(const fs::path& file, const std::string& why) {
    throw UnusablePackage("the update package is not a program for this system: " + file.filename().string() + " " +
                          why);
}

// Measures the package against the running program's own ELF header instead of a fixed processor
// name. The kind of file is tested last, by how it will be used: one that is started must run, one
// that is loaded must be a library.
void check_built_for_here(int fd, const fs::path& file, FileUse use) {
    const std::optional<platform::ElfFile>& running = platform::running_program_elf();
    // A plain Error, because with nothing to compare against the package has not been found
    // wanting.
    if (!running) throw Error("the update cannot be installed: the running program's own file cannot be read");
    const std::optional<platform::ElfFile> elf = platform::read_elf_file(fd);
    if (!elf) not_for_here(file, "is not an ELF file");
    if (!elf->is_64_bit) not_for_here(file, "is not a 64-bit file");
    if (!elf->native_byte_order) not_for_here(file, "is of another byte order");
    if (elf->machine != running->machine)
        not_for_here(file, "is for another processor (machine " + std::to_string(elf->machine) + ", this one is " +
                               std::to_string(running->machine) + ")");
    if (use == FileUse::Run && !elf->runs) not_for_here(file, "is not an executable");
    if (use == FileUse::Load && !elf->loads) not_for_here(file, "is not a shared library");
}

std::string limit_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    // 2000 ms becomes "2 s", while 1500 ms stays "1500 ms" because whole seconds would lose the
    // half.
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The first line, printable ASCII only, cut short at `shown`.
std::string shown_answer(const std::string& out, std::size_t shown) {
    std::string line = out.substr(0, out.find('\n'));
    if (line.ends_with('\r')) line.pop_back();
    // Noted before the resize, after which the lengths no longer tell.
    const bool cut = line.size() > shown;
    line.resize(std::min(line.size(), shown));
    for (char& c : line)
        if (c < 0x20 || c > 0x7e) c = '?';
    return cut ? line + "…" : line;
}

// Variables of the app the check keeps: what finds and loads the program's
// libraries, and the sanitizers' settings of a test build.
constexpr const char* kKeptVariables[] = {"LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// Takes the error number as an argument, so the caller reads errno before building the message can
// change it.
[[noreturn]] void cannot_write_in(const fs::path& folder, int err) {
    throw Error("the update cannot be installed: cannot write in the folder " + folder.string(),
                os_error_cause(err));
}

platform::Command check_command(const fs::path& program, const fs::path& folder) {
    platform::Command command{.program = program.string(), .args = {"--self-check"}, .cwd = folder};
    // Starts from an empty environment; what the check gets is listed here and in kKeptVariables.
    command.inherit_env = false;
    // The home and temp folders lie in the scratch folder, so what the check writes there goes
    // away with it. The caller makes both before the start.
    command.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", (folder / "home").string()}, {"TMPDIR", (folder / "tmp").string()}};
    for (const char* name : kKeptVariables)
        if (const char* value = std::getenv(name)) command.env.emplace_back(name, value);
    // Everything it starts, in any session or group, ends with it and with
    // the app.
    platform::start_as_learners(command, platform::LearnersStart::end_with_run);
    // The two streams are kept apart because each is read for one thing: the version from stdout,
    // the fault from stderr.
    command.stdout_mode = platform::Stdio::piped;
    command.stderr_mode = platform::Stdio::piped;
    return command;
}

platform::CaptureResult run_self_check(const fs::path& program, std::chrono::milliseconds limit,
                                       const fs::path& folder) {
    // The running app's keeper starts the check: without one, nothing is
    // known about the package.
    with_context("the update cannot be installed: the running program's keeper cannot be found",
                 [] { (void)platform::keeper_program(); });
    platform::Child child = [&] {
        try {
            return platform::spawn(check_command(program, folder));
        } catch (const OsError& e) {
            // A lack of memory or descriptors, or a program file still open for writing, may pass,
            // so it must not condemn the package.
            if (start_failure_of(e.errnum()) == FailureOf::Machine)
                throw Error("the update cannot be installed: its program cannot be started yet",
                            std::current_exception());
            throw UnusablePackage("the update package's program cannot be started", std::current_exception());
        } catch (const Error&) {
            // An Error that carries no system error number cannot be sorted this way and counts
            // against the package.
            throw UnusablePackage("the update package's program cannot be started", std::current_exception());
        }
    }();
    return platform::capture_child_to_end(child, {.cap = kAnswerCap, .deadline = limit});
}

// What the check said failed: its own line, else the first line it wrote.
std::string check_fault(const std::string& err) {
    // Lines with this prefix win over whatever libraries print first, and the last such line
    // counts: "warning\nvelquor: self-check: no display\n" gives "no display". Without one, the
    // first line that is not empty is used, and empty output gives an empty text.
    constexpr std::string_view kOwn = "velquor: self-check: ";
    std::string first;
    std::size_t from = 0;
    std::string own;
    while (from < err.size()) {
        std::size_t end = err.find('\n', from);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(from, end - from);
        if (line.starts_with(kOwn)) own = line.substr(kOwn.size());
        if (first.empty() && !line.empty()) first = line;
        // After a last line without a newline this goes one past the size, which ends the loop.
        from = end + 1;
    }
    return shown_answer(own.empty() ? first : own, kShownFault);
}

}  // namespace

// Sorts errors of unpacking: a full or read-only disk, used-up resources and missing permissions
// are the machine's, and an unlisted number is the package's.
FailureOf unpack_failure_of(int err) {
    switch (err) {
        case ENOSPC: case EDQUOT: case EIO: case EROFS: case EFBIG:
        case EMFILE: case ENFILE: case ENOMEM: case EAGAIN: case EACCES: case EPERM:
            return FailureOf::Machine;
        default:
            return FailureOf::Package;
    }
}

// A shorter list than for unpacking: EACCES and EPERM count against the package here, and ETXTBSY
// is the machine's.
FailureOf start_failure_of(int err) {
    switch (err) {
        case ETXTBSY: case EMFILE: case ENFILE: case ENOMEM: case EAGAIN:
            return FailureOf::Machine;
        default:
            return FailureOf::Package;
    }
}

InstallFolder::InstallFolder(const fs::path& parent, std::string_view prefix) : parent_(parent) {
    // Another instance's clean-up may take a folder in the moment between its
    // making and its lock: one taken so is made again.
    constexpr int kTries = 4;
    for (int tried = 1;; ++tried) {
        std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
        // mkdtemp writes the chosen letters over the six X in place, so `name` holds the real path
        // afterwards.
        if (::mkdtemp(name.data()) == nullptr) cannot_write_in(parent, errno);
        UniqueFd fd = lock_new_entry(UniqueFd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), name);
        if (fd) {
            path_ = name;
            lock_ = std::move(fd);
            return;
        }
        // Read at once, before another call can change it.
        const int err = errno;
        // The fourth failure is final. No error number, or ENOENT, means the folder was taken each
        // time, which is reported as EAGAIN, "try again".
        if (tried == kTries) cannot_write_in(parent, err == 0 || err == ENOENT ? EAGAIN : err);
    }
}

// The body runs before the members are destroyed, so the lock is still held while the folder is
// emptied.
InstallFolder::~InstallFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// True only when the folder is still there and could not be claimed, so the caller must leave it
// alone. False covers a removed folder, one that was already gone and a parent that cannot be
// opened.
bool remove_unless_live(const fs::path& folder) {
    const UniqueFd parent(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return false;
    const std::string name = folder.filename().string();
    // Removed while its lock is held, so the install that made it cannot
    // take it meanwhile.
    if (const std::optional<UnusedEntry> unused = claim_unused_entry(parent.get(), name.c_str(), EntryKind::Folder)) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        // Also returned when the removal failed in part; the folder was unused either way.
        return false;
    }
    // Not claimed: a live install's when it is still there.
    struct stat st {};
    return ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

void ready_package_file(const fs::path& file, FileUse use) {
    // The later steps work on this one descriptor, so they concern the very file that was tested
    // even if the name changes meanwhile.
    const RegularFile opened = open_regular_nofollow(file, O_RDONLY);
    if (!opened) not_for_here(file, "is not a regular file");
    // A second hard link would share the mode set below, so changing this file would change
    // another one too.
    if (opened.status.st_nlink != 1) not_for_here(file, "has " + std::to_string(opened.status.st_nlink) + " links");
    const int fd = opened.fd.get();
    check_built_for_here(fd, file, use);
    // The sync puts content and mode on disk before the file counts as ready.
    if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)
        throw Error("the update cannot be installed: cannot write " + file.string(),
                    os_error_cause(errno));
}

void check_build_runs_here(const fs::path& program, std::string_view version, std::chrono::milliseconds limit,
                           const fs::path& scratch, const fs::path& shown) {
    // Built in place and held to the end of the function, so the scratch folder outlives the check
    // and is removed on each throw as well.
    const std::optional<InstallFolder> folder = [&] {
        try {
            return std::optional<InstallFolder>(std::in_place, scratch, "self-check-");
        } catch (const Error& e) {
            // The message names `shown` in place of the scratch path, while the underlying cause
            // is kept.
            throw Error("the update cannot be installed: cannot write in the folder " + shown.string(), e.cause());
        }
    }();
    for (const char* own : {"home", "tmp"})
        if (::mkdir((folder->path() / own).c_str(), 0700) != 0) cannot_write_in(shown, errno);
    const platform::CaptureResult run = run_self_check(program, limit, folder->path());
    constexpr std::string_view kDoesNotRun = "the update package does not run here: ";
    // Looked at first, because the status of a check stopped at the limit would only describe how
    // it was stopped.
    if (run.timed_out)
        throw UnusablePackage(std::string(kDoesNotRun) + "its self-check did not end within " + limit_text(limit));
    if (!run.status.success()) {
        // The loader names the unpacked files by the hidden folder they were
        // checked in, not where they will run.
        const std::string said = check_fault(without_folder(run.err, program.parent_path()));
        // After a signal the program may have had no chance to explain itself, so the status leads
        // and what it wrote follows in brackets.
        if (said.empty() || run.status.signal())
            throw UnusablePackage(std::string(kDoesNotRun) + "its self-check ended with " + run.status.text() +
                                  (said.empty() ? "" : " (" + said + ")"));
        throw UnusablePackage(std::string(kDoesNotRun) + said);
    }
    // Exactly the offered version: 1.0.110 is not 1.0.11.
    const std::string expected = std::string(kPackageProgram) + " " + std::string(version) + "\n";
    // The whole of stdout must match, newline included, so a second line fails; stderr is not
    // looked at after a success.
    if (run.out == expected) return;
    throw UnusablePackage("the update package is not version " + std::string(version) + ": its program answers \"" +
                          shown_answer(run.out, kShownAnswer) + "\"");
}

}  // namespace velquor::shell::plugins::update_detail
