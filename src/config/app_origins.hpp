#pragma once
// The origins the app serves itself. The shell's application scheme carries
// the embedded front end; the web view of the window "main" shows it at the
// scheme form, which is what "'self'" stands for in the policy.
#include <string>
#include <string_view>
#include <vector>

#include "ipc/access_policy.hpp"

namespace velquor::config {

inline constexpr std::string_view kAppScheme = "velquor";
inline constexpr std::string_view kAppSchemeBare = "velquor:";
inline constexpr std::string_view kAppSchemeOrigin = "velquor://localhost";
inline constexpr std::string_view kAppHttpOrigin = "http://velquor.localhost";

// The origin the front end is served from (the "Access-Control-Allow-Origin"
// of every asset answer).
inline constexpr std::string_view kAppOrigin = kAppSchemeOrigin;

// Origins whose pages count as the app's own ("local").
std::vector<std::string> local_origins();

// The caller rule of the program's own commands: window "main" showing a page
// of a local origin.
ipc::AccessPolicy command_channel_policy();

}  // namespace velquor::config
