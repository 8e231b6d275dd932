#pragma once
// What the app and velquor-keeper agree on: where the keeper finds its
// pipes, what its report pipe carries, the control byte that ends a kept
// tree, and how a failed exec along the candidates is told. Both sides
// include this header; the keeper is built without the app's libraries, so
// it holds standard headers only.
#include <cerrno>
#include <cstdint>

namespace velquor::keeper {

// Descriptors 0-2 are the program's streams, 3 the report pipe, and in tree
// mode 4 the control pipe and (with --watch-app) 5 a pidfd of the app.
inline constexpr int kReportFd = 3;
inline constexpr int kControlFd = 4;
inline constexpr int kAppFd = 5;

// The control byte that ends the program's whole tree (as does any byte
// above 64, the pipe's end, or the app's end); 1-64 is a signal for the
// program's group.
inline constexpr unsigned char kEndTree = 0;

// One 8-byte message of the report pipe: {kStarted, pid} once the program's
// process exists (tree mode), {kFailed, errno} when something failed before
// the program's exec. The pipe ends at the program's exec.
struct Report {
    static constexpr std::int32_t kStarted = 0;
    static constexpr std::int32_t kFailed = 1;
    std::int32_t kind;
    std::int32_t value;
};

// The failure of exec along the candidates, told as execvp tells it: a
// candidate that is missing is passed over, one that is found but fails
// ends the search, and a denied one is what is told when none was found.
class ExecFailures {
public:
    // Notes one candidate's failure; false when no later one is to be tried.
    bool try_next(int err) {
        last_ = err;
        if (err == EACCES) {
            denied_ = true;
            return true;
        }
        return err == ENOENT || err == ENOTDIR || err == ESTALE || err == ENODEV || err == ETIMEDOUT;
    }
    // The errno to report; ENOENT when no candidate was tried.
    int error() const { return denied_ && (last_ == ENOENT || last_ == ENOTDIR) ? EACCES : last_; }

private:
    int last_ = ENOENT;
    bool denied_ = false;
};

}  // namespace velquor::keeper
