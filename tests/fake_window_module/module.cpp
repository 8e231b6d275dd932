// A window module of a made-up build, for the loader's tests: it names its
// build and, run, answers with a status of its own instead of a window.
extern "C" {

__attribute__((visibility("default"))) const char* velquor_window_module_build() { return FAKE_WINDOW_BUILD; }

__attribute__((visibility("default"))) int velquor_window_module_run(const void*, const void*) {
    return FAKE_WINDOW_STATUS;
}
}
