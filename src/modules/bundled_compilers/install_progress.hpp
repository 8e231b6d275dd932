#pragma once
// What the front end hears while a toolchain is fetched and set up.
// Records go out on both event names, the underscore one first; plain
// status lines on the hyphen name only; the run commands' own record on the
// underscore name only.
//
//   emit_install_progress(app, "downloading", "Downloading node: 40% ...", 28, "node");
//   emit_download_message(app, "✓ File already downloaded");
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "util/json/value.hpp"

namespace velquor::bundled_compilers {

inline constexpr std::string_view kProgressEvent = "compiler_download_progress";
inline constexpr std::string_view kProgressEventHyphen = "compiler-download-progress";

// {"stage","message","progress","currentCompiler"}, progress capped at 100.
json::Value install_progress(std::string_view stage, std::string_view message, unsigned progress,
                             std::string_view current_compiler);
// {"stage","message","progress","language"}.
json::Value run_progress(std::string_view stage, std::string_view message, unsigned progress,
                         std::string_view language);

// Never fails towards the caller: a failed send is logged.
void emit_install_progress(const shell::AppHandle& app, std::string_view stage, std::string_view message,
                           unsigned progress, std::string_view current_compiler);
// The sink's error text when the send failed.
std::optional<std::string> emit_download_message(const shell::AppHandle& app, std::string text);

}  // namespace velquor::bundled_compilers
