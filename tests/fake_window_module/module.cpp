// A window module of a made-up build, for the loader's tests: it names its
// build and, run, answers with a status of its own instead of a window.
#include <unistd.h>

extern "C" {

__attribute__((visibility("default"))) const char* velquor_window_module_build() { return FAKE_WINDOW_BUILD; }

// It takes a function of the C library, as a real module takes many: so it
// needs that library whatever the build's link flags drop, and the updater's
// tests can make it one this machine lacks.
__attribute__((visibility("default"))) int velquor_window_module_run(const void*, const void*) {
    return ::getpid() > 0 ? FAKE_WINDOW_STATUS : 1;
}
}
