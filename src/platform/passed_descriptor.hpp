#pragma once
// A descriptor this process passes on through an exec of a program, named
// in an environment variable as "<fd>:<inode>": the inode keeps a number
// someone else set from being taken for the one passed.
//
//   env.push_back(platform::pass_on(kName, socket));   // before the exec
//   int fd = platform::take_passed(kName, platform::PassedKind::Socket);
#include <string>

#include "util/unique_fd.hpp"

namespace velquor::platform {

enum class PassedKind { Pipe, Socket };

// "NAME=<fd>:<inode>", `fd` left open across the exec.
std::string pass_on(const std::string& name, int fd);

// The descriptor passed in `name`, of `kind`, closed on exec again and the
// variable taken out of the environment; -1 when none was, or the number
// is not the descriptor that was passed.
int take_passed(const char* name, PassedKind kind);

// Descriptor `number`, given to this process at its start by the one that
// started it, owned from now on and closed on exec.
UniqueFd take_given(int number);

}  // namespace velquor::platform
