#pragma once
// The scheme request types under the shell's names (see ipc/uri_scheme.hpp).
#include "ipc/uri_scheme.hpp"

namespace velquor::shell {

using ipc::HeaderList;
using ipc::scheme_request_path;
using ipc::SchemeRequest;
using ipc::SchemeResponder;
using ipc::SchemeResponse;

}  // namespace velquor::shell
