#include "shell/plugins/update_package_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "platform/elf_file.hpp"
#include "platform/process.hpp"
#include "platform/process_capture.hpp"
#include "shell/plugins/update_pair_install.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"

namespace velquor::shell::plugins::update_detail {
namespace {

namespace fs = std::filesystem;

// Start failures of the moment, not of the program started.
constexpr int kPassingSpawnErrors[] = {ETXTBSY, EMFILE, ENFILE, ENOMEM, EAGAIN};

// What a program's answer may show in a message.
constexpr std::size_t kShownAnswer = 80;
constexpr std::size_t kAnswerCap = 4096;

[[noreturn]] void not_for_here(const fs::path& file, const std::string& why) {
    throw UnusablePackage("the update package is not a program for this system: " + file.filename().string() + " " +
                          why);
}

void check_built_for_here(int fd, const fs::path& file, FileUse use) {
    const std::optional<platform::ElfFile>& running = platform::running_program_elf();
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
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The first line, printable ASCII only, cut short.
std::string shown_answer(const std::string& out) {
    std::string line = out.substr(0, out.find('\n'));
    if (line.ends_with('\r')) line.pop_back();
    const bool cut = line.size() > kShownAnswer;
    line.resize(std::min(line.size(), kShownAnswer));
    for (char& c : line)
        if (c < 0x20 || c > 0x7e) c = '?';
    return cut ? line + "…" : line;
}

platform::CaptureResult run_for_version(const fs::path& program, std::chrono::milliseconds limit) {
    platform::Command command{.program = program.string(), .args = {"--version"}, .cwd = program.parent_path()};
    // Whatever the new build does with --version, it finds no display to
    // open a window on.
    command.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    command.stdout_mode = platform::Stdio::piped;
    command.kill_on_drop = true;
    command.end_group_with_child = true;
    platform::Child child = [&] {
        try {
            return platform::spawn(command);
        } catch (const Error& e) {
            // A file still open for writing elsewhere, or the machine out of
            // processes, descriptors or memory, is our own moment's trouble,
            // not the package's.
            const bool this_moments = std::any_of(std::begin(kPassingSpawnErrors), std::end(kPassingSpawnErrors),
                                                  [&](int err) { return e.context() == os_error_text(err); });
            if (this_moments)
                throw Error("the update cannot be installed: its program cannot be started yet",
                            std::current_exception());
            throw UnusablePackage("the update package's program cannot be started", std::current_exception());
        }
    }();
    asio::io_context io;
    std::optional<platform::CaptureResult> result;
    std::exception_ptr failed;
    asio::co_spawn(io, platform::capture_child(child, {.cap = kAnswerCap, .deadline = limit}),
                   [&](std::exception_ptr e, platform::CaptureResult r) {
                       failed = e;
                       if (!e) result = std::move(r);
                   });
    io.run();
    if (failed) std::rethrow_exception(failed);
    return std::move(*result);
}

}  // namespace

void ready_package_file(const fs::path& file, FileUse use) {
    const RegularFile opened = open_regular_nofollow(file, O_RDONLY);
    if (!opened) not_for_here(file, "is not a regular file");
    if (opened.status.st_nlink != 1) not_for_here(file, "has " + std::to_string(opened.status.st_nlink) + " links");
    const int fd = opened.fd.get();
    check_built_for_here(fd, file, use);
    if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)
        throw Error("the update cannot be installed: cannot write " + file.string(),
                    std::make_exception_ptr(std::runtime_error(os_error_text(errno))));
}

void check_program_answers(const fs::path& program, std::string_view version, std::chrono::milliseconds limit) {
    const platform::CaptureResult run = run_for_version(program, limit);
    const std::string expected = std::string(kPackageProgram) + " " + std::string(version);
    const std::string prefix = "the update package is not version " + std::string(version) + ": its program ";
    if (run.timed_out) throw UnusablePackage(prefix + "did not answer --version within " + limit_text(limit));
    std::string answer = run.out;
    if (answer.ends_with('\n')) answer.pop_back();
    if (run.status.success() && answer == expected) return;
    if (!run.status.success())
        throw UnusablePackage(prefix + "ended with " + run.status.text() + " answering --version");
    throw UnusablePackage(prefix + "answers \"" + shown_answer(run.out) + "\"");
}

}  // namespace velquor::shell::plugins::update_detail
