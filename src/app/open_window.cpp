#include "app/open_window.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/window_module_abi.hpp"
#include "platform/running_program.hpp"
#include "shell/plugins/window_module_place.hpp"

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

std::filesystem::path own_folder() {
    const auto self = platform::running_program_path();
    return self ? self->parent_path() : std::filesystem::path();
}

// The module's run entry when `path` is a module of `build`, else nothing
// with the reason in `why`. A refused module stays mapped but is never called:
// unloading GTK and WebKit again is not safe.
RunFn load(const std::filesystem::path& path, std::string_view build, std::string& why) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        why = loader_error();
        return nullptr;
    }
    auto built = reinterpret_cast<BuildFn>(::dlsym(handle, kWindowModuleBuildSymbol));
    auto run = reinterpret_cast<RunFn>(::dlsym(handle, kWindowModuleRunSymbol));
    if (!built || !run) {
        why = path.string() + ": not a window module";
        return nullptr;
    }
    if (std::string_view(built()) != build) {
        why = path.string() + ": built for " + built() + ", this program is " + std::string(build);
        return nullptr;
    }
    return run;
}

// The run entry of the first of `candidates` that is a module of `build`,
// else nothing with the reason of the last one that exists in `why`.
RunFn find_module(const std::vector<std::filesystem::path>& candidates, std::string_view build, std::string& why) {
    why = "no window module";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool last = i + 1 == candidates.size();
        // Modules kept by an update are there only while one runs.
        if (!last && ::access(candidates[i].c_str(), F_OK) != 0) continue;
        // Kept open for the life of the process: GTK and WebKit leave threads
        // and handlers behind that must not outlive their code.
        if (RunFn run = load(candidates[i], build, why)) return run;
    }
    return nullptr;
}

}  // namespace

std::filesystem::path window_module_path() {
    const std::filesystem::path folder = own_folder();
    if (folder.empty()) return std::string(shell::plugins::kWindowModuleFile);
    return folder / shell::plugins::kWindowModuleFile;
}

int run_window_module(const std::vector<std::filesystem::path>& candidates, std::string_view build,
                      const WindowOptions& options, const WindowStart& start) {
    std::string why;
    if (RunFn run = find_module(candidates, build, why)) return run(&options, &start);
    return fail(why);
}

std::string window_module_fault(const std::vector<std::filesystem::path>& candidates, std::string_view build) {
    std::string why;
    return find_module(candidates, build, why) ? std::string() : why;
}

int open_window(const WindowOptions& options, const WindowStart& start,
                const std::optional<std::filesystem::path>& module) {
    if (module) return run_window_module({*module}, kWindowModuleBuild, options, start);
    const std::filesystem::path folder = own_folder();
    if (folder.empty()) return run_window_module({window_module_path()}, kWindowModuleBuild, options, start);
    return run_window_module(shell::plugins::window_module_candidates(folder, kWindowModuleBuild), kWindowModuleBuild,
                             options, start);
}

}  // namespace velquor::app
