#pragma once
#include <exception>
#include <string>

#include "util/error.hpp"

namespace velquor {

// The system's text for an errno value followed by " (os error N)",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// os_error_text(errno) for the calling thread's current errno.
std::string last_os_error_text();

// A failure of a system call. Its text is os_error_text(errnum()); callers
// that must tell failures apart ask errnum(), never the text.
class OsError : public Error {
public:
    explicit OsError(int errnum);

    int errnum() const noexcept { return errnum_; }

private:
    int errnum_;
};

// Throws OsError(errnum).
[[noreturn]] void throw_os_error(int errnum);

// An OsError as the cause of a failure with its own context:
//   throw Error("could not watch for stop signals", os_error_cause(errno));
std::exception_ptr os_error_cause(int errnum);

}  // namespace velquor
