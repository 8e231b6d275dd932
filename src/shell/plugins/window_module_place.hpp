#pragma once
// Where a program finds its window module. The two come from one build and
// refuse each other across builds, so an update replaces them as a pair
// (updater.hpp). While it does, the running build's module waits beside the
// new one under a name carrying its build, and a program looks for that name
// first: whichever program a stopped update left in place finds a module of
// its own build.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::shell::plugins {

inline constexpr std::string_view kWindowModuleFile = "velquor-window.so";

// "velquor-window.so.<build>" beside `module`.
inline std::filesystem::path kept_window_module(const std::filesystem::path& module, std::string_view build) {
    return module.parent_path() / (module.filename().string() + "." + std::string(build));
}

// A module kept for some build beside `module`, by its name.
inline bool is_kept_window_module(const std::filesystem::path& module, std::string_view name) {
    const std::string prefix = module.filename().string() + ".";
    return name.size() > prefix.size() && name.starts_with(prefix);
}

// The files a program of `build` in `folder` tries, in this order.
inline std::vector<std::filesystem::path> window_module_candidates(const std::filesystem::path& folder,
                                                                   std::string_view build) {
    const std::filesystem::path module = folder / kWindowModuleFile;
    return {kept_window_module(module, build), module};
}

}  // namespace velquor::shell::plugins
