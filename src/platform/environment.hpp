#pragma once
// Reading environment variables through a function, so that folder lookups
// can be given a made-up environment in tests.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velquor::platform {

// The value of a variable, or none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// This process's environment. HOME, when unset, falls back to the user's
// entry in the password database.
EnvLookup process_environment();

// A fixed set of variables; everything else is unset.
EnvLookup fixed_environment(std::map<std::string, std::string> variables);

// The home folder: HOME when it is an absolute path, else none.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env);

// The variable as a path when it is set to an absolute path (the XDG rule:
// relative values are ignored), else none.
std::optional<std::filesystem::path> absolute_path_var(const EnvLookup& env, const std::string& name);

}  // namespace velquor::platform
