/*
 * Finds the Downloads folder by scanning shell-style settings text line by line, without running a
 * shell. A line with the right key goes through quoted_value, which strips quotes and escapes,
 * then resolve_value, which takes only home-relative or absolute paths. A line that fails either
 * step leaves an earlier result standing. When no usable entry comes out, downloads_dir falls back
 * to a fixed name under home.
 */
#include "platform/user_dirs.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace velquor::platform {
namespace {

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The quoted value at the start of s, unescaped; none when it is not quoted
// or the closing quote is missing.
std::optional<std::string> quoted_value(std::string_view s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') return out;
        if (c == '\\' && i + 1 < s.size()) {
            // Taking the next character as it is keeps an escaped quote from ending the value.
            out.push_back(s[++i]);
            continue;
        }
        out.push_back(c);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> resolve_value(const std::string& value,
                                                   const std::optional<std::filesystem::path>& home) {
    if (value == "$HOME" || value.starts_with("$HOME/")) {
        if (!home) return std::nullopt;
        const std::string rest = value.substr(5);
        if (rest.empty() || rest == "/") return *home;
        // Joining a path that starts with a slash would replace home instead of extending it, so
        // "/Downloads" is cut to "Downloads".
        return *home / rest.substr(1);
    }
    if (value.starts_with("/")) return std::filesystem::path(value);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> parse_user_dir(std::string_view text, std::string_view key,
                                                    const std::optional<std::filesystem::path>& home) {
    std::optional<std::filesystem::path> found;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        // Without another newline, find() gives npos and min() picks the text's size, so an
        // unterminated last line is still read; pos then passes the size and ends the loop.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = trim_left(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        // Requiring '=' right after the key also rejects longer names that merely begin with it.
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        if (auto value = quoted_value(line)) {
            if (auto dir = resolve_value(*value, home)) found = std::move(dir);
        }
    }
    return found;
}

std::optional<std::filesystem::path> downloads_dir(const EnvLookup& env) {
    const auto home = home_dir(env);
    std::optional<std::filesystem::path> config = absolute_path_var(env, "XDG_CONFIG_HOME");
    if (!config && home) config = *home / ".config";
    if (config) {
        std::ifstream in(*config / "user-dirs.dirs");
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            if (auto dir = parse_user_dir(text.str(), "XDG_DOWNLOAD_DIR", home)) return dir;
        }
    }
    if (home) return *home / "Downloads";
    return std::nullopt;
}

}  // namespace velquor::platform
