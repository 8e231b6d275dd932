#pragma once
// The call types under the shell's names; they live in ipc/ so that the
// configuration below the shell can use them too.
#include "ipc/call.hpp"

namespace velquor::shell {

using ipc::Answer;
using ipc::ByteBody;
using ipc::Call;
using ipc::CallArgs;
using ipc::JsonText;
using ipc::Caller;
using ipc::RawPayload;
using ipc::Responder;

}  // namespace velquor::shell
