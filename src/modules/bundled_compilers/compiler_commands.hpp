#pragma once
// The bodies of the compiler-management commands. Each builds its own
// toolchain store; failures are velquor::Error with the learner's text.
//
//   json::Value names = get_available_languages();    // ["c","cpp",...]
//   bool ready = check_compiler(app, "C++");
//   co_await install_compiler(app, "python");
//   json::Value path = get_compiler_path(app, "java"); // string or null
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "util/json/value.hpp"

namespace velquor::bundled_compilers {

json::Value get_available_languages();
bool check_compiler(const shell::AppHandle& app, const std::string& language);
runtime::Task<void> install_compiler(shell::AppHandle app, std::string language);
json::Value get_compiler_path(const shell::AppHandle& app, const std::string& language);

}  // namespace velquor::bundled_compilers
