#pragma once
// The command channel's caller policy under the shell's name (see
// ipc/access_policy.hpp).
#include "ipc/access_policy.hpp"
#include "shell/call.hpp"

namespace velquor::shell {

using ipc::AccessPolicy;

}  // namespace velquor::shell
