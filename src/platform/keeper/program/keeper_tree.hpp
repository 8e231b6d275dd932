#pragma once
// The keeper of a learner's program: a child subreaper that starts the
// program, and when the run ends (the program exits, the app writes kEndTree
// to or closes the control pipe, the app's process ends, or SIGTERM/SIGHUP
// arrives) kills every descendant, reaps them, and ends the way the program
// ended. A control byte that is a signal number goes to the program's group,
// which only the keeper can do safely: it alone knows that the program has
// not been reaped, so the group id is still the program's.
//
// While the program runs, a record named after the keeper's pid in the
// record folder holds "<keeper start> <pid> <pid start> <program image>\n"
// (start times in clock ticks since boot, the image as /proc/<pid>/exe names
// it), so that a later start of the app can end a program whose keeper was
// itself killed.
#include "platform/keeper/program/keeper_start.hpp"

namespace velquor::keeper {

[[noreturn]] void run_tree(const Start& start);

}  // namespace velquor::keeper
