// The entry of the window module (velquor-window.so), opened by the program
// only when a window is to be shown, so that the headless door starts without
// loading GTK and WebKit. Everything else the module uses lives in the
// program that opens it.
#include "app/run_window.hpp"
#include "app/window_module_abi.hpp"

extern "C" {

__attribute__((visibility("default"))) const char* velquor_window_module_build() {
    return velquor::app::kWindowModuleBuild;
}

__attribute__((visibility("default"))) int velquor_window_module_run(const velquor::app::WindowOptions* options,
                                                                    const velquor::app::WindowStart* start) {
    return velquor::app::run_window(*options, *start);
}
}
