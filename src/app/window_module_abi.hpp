#pragma once
// What the program and its window module agree on. Both come from one build:
// the module takes C++ types from the program and calls into its code, so a
// module of another build is refused rather than run.
namespace velquor::app {

#ifndef VELQUOR_WINDOW_MODULE_BUILD
#define VELQUOR_WINDOW_MODULE_BUILD "dev"
#endif
inline constexpr const char* kWindowModuleBuild = VELQUOR_WINDOW_MODULE_BUILD;

inline constexpr const char* kWindowModuleBuildSymbol = "velquor_window_module_build";
inline constexpr const char* kWindowModuleRunSymbol = "velquor_window_module_run";

}  // namespace velquor::app
