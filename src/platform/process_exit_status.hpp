#pragma once
// How a child process ended.
//
// code() is signed so that a crash stays negative, as exit texts such as
// "Process exited with code: N" expect:
//   - a normal exit gives its exit code (0..255);
//   - death by signal n gives -n (SIGKILL -> -9, SIGSEGV -> -11).
// text() is a one-line debug form that always contains "code: N" with that
// same number, e.g. "exit code: 3" or "exit code: -9 (signal 9: Killed)".
#include <string>

namespace velquor::platform {

class ExitStatus {
public:
    // From a wait status as waitpid() fills it.
    static ExitStatus from_wait_status(int status) noexcept;

    int code() const noexcept { return code_; }
    bool success() const noexcept { return code_ == 0; }
    // The signal that ended the process, or 0 after a normal exit.
    int signal() const noexcept { return code_ < 0 ? -code_ : 0; }
    std::string text() const;

    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

private:
    explicit ExitStatus(int code) noexcept : code_(code) {}
    int code_ = 0;
};

}  // namespace velquor::platform
