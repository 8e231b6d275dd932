#pragma once
// Internal: the keeper that a learner's program runs under.
//
// The keeper is a process of its own (own pid, descriptors, folder, signal
// handling, and a child subreaper) that shares the app's memory instead of
// exec'ing a program: starting it copies no page tables and loads nothing,
// so a run costs about what starting the program alone costs. It starts the
// program, and when the run ends (the program exits, the app writes
// kKeeperEndTree to or closes the control pipe, the app's process ends, or
// SIGTERM/SIGHUP arrives) it kills every descendant, reaps them, and ends
// the way the program ended. A control byte that is a signal number sends
// that signal to the program's process group, which only the keeper can do
// safely: it alone knows that the program has not been reaped, so the group
// id is still the program's. While the program runs it keeps a record file
// "<keeper start> <pid> <pid start>" named after its pid in the record
// folder (none when ""), so that a later start of the app can end a
// program whose keeper was itself killed.
//
// The report descriptor receives 8-byte messages {kind, value}: {0, pid}
// once the program's process exists, {1, errno} when the keeper could not
// start or the program could not be exec'd. It ends once the program has
// been exec'd or has given up.
//
// Its code runs on the memory that the app's threads use, so it calls
// nothing but raw system calls on the plain values of its KeeperMemory.
// That memory must stay mapped until the keeper has been reaped.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace velquor::platform::detail {

struct KeeperBlock;

// The control byte that ends the program's whole tree (any other byte above
// 64 does too).
constexpr unsigned char kKeeperEndTree = 0;

// The keeper's stacks and the values it reads, in one private mapping.
// Move-only; released on destruction (kept for a later keeper, or
// unmapped), which must come after the keeper was reaped (or never started).
class KeeperMemory {
public:
    KeeperMemory() noexcept = default;
    // Room for the strings the keeper keeps after its program started.
    // Throws velquor::Error with the OS text when it cannot be mapped.
    KeeperMemory(const std::string& record_folder, const std::string& keeper_program);
    KeeperMemory(KeeperMemory&& other) noexcept;
    KeeperMemory& operator=(KeeperMemory&& other) noexcept;
    KeeperMemory(const KeeperMemory&) = delete;
    KeeperMemory& operator=(const KeeperMemory&) = delete;
    ~KeeperMemory();

    explicit operator bool() const noexcept { return base_ != nullptr; }
    KeeperBlock& block() const noexcept { return *block_; }
    // The keeper's stack.
    void* stack_base() const noexcept { return stack_base_; }
    std::size_t stack_size() const noexcept { return stack_size_; }
    void reset() noexcept;
    // Forgets the mapping without unmapping it, for a keeper that may run on
    // and will never be reaped here.
    void leak() noexcept;

private:
    void* base_ = nullptr;
    std::size_t size_ = 0;
    KeeperBlock* block_ = nullptr;
    void* stack_base_ = nullptr;
    std::size_t stack_size_ = 0;
};

// What the keeper is given. Every pointer must stay valid until the keeper's
// report has been read (it reads them only before it reports).
struct KeeperStart {
    char* const* argv;
    char* const* envp;
    const char* const* paths;  // tried in order, as execvp would
    std::size_t path_count;
    const char* cwd;  // null: the app's
    int stdio[3];     // become 0, 1, 2; each above 2
    // >= 0: the keeper leads a new session on this terminal, and the
    // program's group is made its foreground group (stdin must be it).
    int controlling_tty;
    int death_signal;  // 0: none
    pid_t parent;
    int report_fd;
    int control_fd;
    // A pidfd of the app (-1: none): the keeper ends the run when the app's
    // process has ended, whichever of its threads started the keeper.
    int app_fd;
};

// Starts the keeper (signals must be blocked in the calling thread, whose
// death delivers death_signal). Returns its pid, or -errno.
pid_t start_keeper(KeeperMemory& memory, const KeeperStart& start);

}  // namespace velquor::platform::detail
