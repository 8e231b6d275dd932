#pragma once
// What the app asks of velquor-keeper, read from its command line:
//
//   velquor-keeper exec|tree APP_PID [--tty] [--die-with-app] [--watch-app]
//                  [--record=FOLDER] --path=CANDIDATE... -- ARGV0 ARGS...
//
// Descriptors 0-2 are the program's streams, 3 the report pipe, and in tree
// mode 4 the control pipe and (with --watch-app) 5 a pidfd of the app. The
// environment is the program's. The process group or session was made by
// the app's posix_spawn (a session with --tty, whose terminal is stdin).
//
// exec: the keeper becomes the program (its pid stays the one the app
//   waits for), after tying its life to the app's and taking the terminal.
// tree: the keeper stays, starts the program as its child and ends the
//   program's whole tree with the run (see keeper_tree.hpp).
//
// The report pipe gets 8-byte messages {kind, value}: {0, pid} once the
// program's process exists (tree mode), {1, errno} when something failed
// before the program's exec. It ends at the program's exec.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velquor::keeper {

constexpr int kReportFd = 3;
constexpr int kControlFd = 4;
constexpr int kAppFd = 5;

// The control byte that ends the program's whole tree (as does any byte
// above 64, the pipe's end, or the app's end); 1-64 is a signal for the
// program's group.
constexpr unsigned char kEndTree = 0;

struct Report {
    std::int32_t kind;
    std::int32_t value;
};

struct Start {
    bool tree = false;
    pid_t app = 0;
    bool tty = false;
    bool die_with_app = false;
    bool watch_app = false;
    std::string record_folder;  // "" when none
    std::vector<std::string> paths;
    std::vector<char*> argv;  // null-terminated
};

// Writes {1, err} to the report pipe.
void report_failure(int err);

// Tries the candidates in order, as execvp does; returns the errno of the
// failure when none could be exec'd.
int exec_program(const Start& start);

}  // namespace velquor::keeper
