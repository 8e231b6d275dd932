#include "util/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace velquor {

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

OsError::OsError(int errnum) : Error(os_error_text(errnum)), errnum_(errnum) {}

void throw_os_error(int errnum) { throw OsError(errnum); }

std::exception_ptr os_error_cause(int errnum) { return std::make_exception_ptr(OsError(errnum)); }

}  // namespace velquor
