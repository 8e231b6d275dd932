#include "app/open_window.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "app/window_module_abi.hpp"

namespace velquor::app {
namespace {

using BuildFn = const char* (*)();
using RunFn = int (*)(const WindowOptions*, const WindowStart*);

int fail(const std::string& text) {
    std::fprintf(stderr, "velquor: cannot load the window: %s\n", text.c_str());
    return 1;
}

std::string loader_error() {
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

}  // namespace

std::filesystem::path window_module_path() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return kWindowModuleFile;
    return self.parent_path() / kWindowModuleFile;
}

int open_window(const WindowOptions& options, const WindowStart& start,
                const std::optional<std::filesystem::path>& module) {
    const std::filesystem::path path = module ? *module : window_module_path();
    // Kept open for the life of the process: GTK and WebKit leave threads
    // and handlers behind that must not outlive their code.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(loader_error());
    auto build = reinterpret_cast<BuildFn>(::dlsym(handle, kWindowModuleBuildSymbol));
    auto run = reinterpret_cast<RunFn>(::dlsym(handle, kWindowModuleRunSymbol));
    if (!build || !run) return fail(path.string() + ": not a window module");
    if (std::strcmp(build(), kWindowModuleBuild) != 0) {
        return fail(path.string() + ": built for " + build() + ", this program is " + kWindowModuleBuild);
    }
    return run(&options, &start);
}

}  // namespace velquor::app
