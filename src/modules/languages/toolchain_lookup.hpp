#pragma once
// Internal: a tool of the toolchain store, or the runner's "not found" text.
#include <filesystem>
#include <string_view>

#include "shell/app_handle.hpp"
#include "types/code/language.hpp"

namespace velquor::languages::detail {

// The language's executable; throws the store's error or `missing_text`.
std::filesystem::path require_tool(const shell::AppHandle& app, code::Language language,
                                   std::string_view missing_text);
// The Java compiler; throws the store's error or "javac not found".
std::filesystem::path require_javac(const shell::AppHandle& app);

}  // namespace velquor::languages::detail
