#pragma once
// What the app asks of velquor-keeper, read from its command line:
//
//   velquor-keeper exec|tree APP_PID [--tty] [--die-with-app] [--watch-app]
//                  [--record=FOLDER] --path=CANDIDATE... -- ARGV0 ARGS...
//
// The descriptors, the report pipe's messages and the control byte are in
// keeper_contract.hpp, which the app includes too. The environment is the
// program's. The process group or session was made by
// the app's posix_spawn (a session with --tty, whose terminal is stdin).
//
// exec: the keeper becomes the program (its pid stays the one the app
//   waits for), after tying its life to the app's and taking the terminal.
// tree: the keeper stays, starts the program as its child and ends the
//   program's whole tree with the run (see keeper_tree.hpp).
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/keeper/shared/keeper_contract.hpp"

namespace velquor::keeper {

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

// Writes {Report::kFailed, err} to the report pipe.
void report_failure(int err);

// Tries the candidates in order, as execvp does; returns the errno of the
// failure when none could be exec'd.
int exec_program(const Start& start);

}  // namespace velquor::keeper
