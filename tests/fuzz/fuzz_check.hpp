#pragma once
// The fuzz targets' assertion: a broken property prints what broke and
// aborts, which libFuzzer reports as a crash with the input that did it.
// The message is only built when the check fails.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velquor::fuzz {

[[noreturn]] inline void fail(const char* condition, const std::string& message) {
    std::fprintf(stderr, "fuzz check failed: %s\n  %s\n", condition, message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace velquor::fuzz

#define FUZZ_CHECK(condition, message)                                      \
    do {                                                                    \
        if (!(condition)) ::velquor::fuzz::fail(#condition, (message));     \
    } while (0)
