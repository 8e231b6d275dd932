#include "util/os_error.hpp"

#include <cerrno>
#include <cstring>

#include "util/error.hpp"

namespace velquor {

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

void throw_os_error(int errnum) { throw Error(os_error_text(errnum)); }

}  // namespace velquor
