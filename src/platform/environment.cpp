/*
 * Builds environment lookups as functions and reads absolute paths through them. The path helpers
 * see only the lookup they are given, so a fixed map can stand in for the live process; it has no
 * password-database fallback for HOME.
 */
#include "platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velquor::platform {
namespace {

std::optional<std::string> passwd_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
    if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

}  // namespace

EnvLookup process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        if (const char* v = std::getenv(name.c_str())) return std::string(v);
        // Reached only when HOME is unset. An empty HOME is returned above as it is, and home_dir
        // then gives none.
        if (name == "HOME") return passwd_home();
        return std::nullopt;
    };
}

EnvLookup fixed_environment(std::map<std::string, std::string> variables) {
    return [vars = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        if (auto it = vars.find(name); it != vars.end()) return it->second;
        return std::nullopt;
    };
}

std::optional<std::filesystem::path> absolute_path_var(const EnvLookup& env, const std::string& name) {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> home_dir(const EnvLookup& env) { return absolute_path_var(env, "HOME"); }

}  // namespace velquor::platform
