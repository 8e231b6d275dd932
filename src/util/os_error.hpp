#pragma once
#include <string>

namespace velquor {

// The system's text for an errno value followed by " (os error N)",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// os_error_text(errno) for the calling thread's current errno.
std::string last_os_error_text();

// Throws velquor::Error with os_error_text(errnum).
[[noreturn]] void throw_os_error(int errnum);

}  // namespace velquor
