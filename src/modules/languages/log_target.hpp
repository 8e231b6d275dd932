#pragma once
// Each runner logs under its language's own target.
#include <string_view>

namespace velquor::languages {

inline constexpr std::string_view kCLogTarget = "app_lib::languages::c";
inline constexpr std::string_view kCppLogTarget = "app_lib::languages::cpp";
inline constexpr std::string_view kJavaLogTarget = "app_lib::languages::java";
inline constexpr std::string_view kPhpLogTarget = "app_lib::languages::php";
inline constexpr std::string_view kPythonMlLogTarget = "app_lib::languages::pythonml";

}  // namespace velquor::languages
