/*
 * Answers the front end's questions about path texts with JSON strings or a bool, working on the
 * text and not on the files it names. A command reads its arguments, builds a `fs::path` and
 * usually passes it through `tidy`, so different spellings of one place give one answer. `join`
 * and `resolve` share `joined`, while `resolve_directory` starts from a folder picked by
 * `base_folder`. Bad input is thrown as `Error`. The handlers keep no state between calls.
 */
#include "shell/plugins/path_plugin.hpp"

#include <filesystem>
#include <vector>

#include "platform/environment.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"

namespace velquor::shell::plugins {
namespace {

namespace fs = std::filesystem;

// "a/b/" and "a/b" name the same place; the root keeps its slash.
std::string tidy(const fs::path& p) {
    // Normalizing is purely textual: "a/./b/../c/" becomes "a/c/", and the loop then drops the
    // last slash. Symbolic links are not followed, so "link/.." is simply removed. An empty path,
    // such as a join of no parts, comes out as ".".
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s.empty() ? "." : s;
}

std::string path_arg(const PluginContext& c, json::Object* args) {
    auto s = arg<std::string>(c, args, "path");
    if (s.empty()) throw Error(json::invalid_args("path", c.command, "the path is empty"));
    return s;
}

fs::path joined(const PluginContext& c, json::Object* args) {
    auto parts = arg<std::vector<std::string>>(c, args, "paths");
    fs::path out;
    // `/=` starts over at an absolute part: "a", "/b", "c" give "/b/c", not "a/b/c".
    for (const auto& p : parts) out /= p;
    return out;
}

PluginResult basename(PluginContext& c, json::Object* args) {
    // Tidying first matters here, because the filename of "a/b/" would be empty, while "a/b" gives
    // "b".
    fs::path p = tidy(path_arg(c, args));
    std::string name = p.filename().string();
    if (name.empty() || name == "/" ) throw Error("the path " + p.string() + " has no file name");
    // `ext` is matched as written, dot included: "notes.txt" with ".txt" gives "notes". A name
    // equal to the suffix, such as ".txt", stays whole so that the answer is never cut to nothing.
    if (auto ext = arg<std::optional<std::string>>(c, args, "ext"); ext && name.ends_with(*ext) && name != *ext)
        name.resize(name.size() - ext->size());
    return json::Value(std::move(name));
}

PluginResult dirname(PluginContext& c, json::Object* args) {
    fs::path p = tidy(path_arg(c, args));
    // The root needs its own test because `parent_path` of "/" is "/" again, so it does have a
    // parent path. A bare name such as "a" fails the first test, while "/a" gives "/".
    if (!p.has_parent_path() || p == p.root_path()) throw Error("the path " + p.string() + " has no parent folder");
    return json::Value(tidy(p.parent_path()));
}

PluginResult extname(PluginContext& c, json::Object* args) {
    fs::path p = tidy(path_arg(c, args));
    // Only the last extension counts: "a.tar.gz" gives "gz". A name without one, or a dot file
    // such as ".profile", answers an empty string and does not fail.
    std::string ext = p.filename().extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return json::Value(std::move(ext));
}

PluginResult is_absolute(PluginContext& c, json::Object* args) {
    return json::Value(fs::path(arg<std::string>(c, args, "path")).is_absolute());
}

PluginResult join(PluginContext& c, json::Object* args) { return json::Value(tidy(joined(c, args))); }

PluginResult normalize(PluginContext& c, json::Object* args) { return json::Value(tidy(path_arg(c, args))); }

PluginResult resolve(PluginContext& c, json::Object* args) {
    // A relative result is completed from the process's current directory, so the same arguments
    // can answer differently after that changes.
    return json::Value(tidy(fs::absolute(joined(c, args))));
}

fs::path base_folder(const PluginContext& c, const std::string& name) {
    const auto& folders = c.app.folders();
    if (name == "AppData" || name == "AppLocalData" || name == "AppConfig") return folders.data_dir;
    if (name == "AppLog") return folders.log_dir;
    if (name == "Temp") return folders.temp_dir;
    if (name == "Download") {
        if (!folders.downloads_dir) throw Error("this computer has no Downloads folder");
        return *folders.downloads_dir;
    }
    if (name == "Home") {
        if (auto home = platform::home_dir(platform::process_environment())) return *home;
        throw Error("there is no home folder");
    }
    throw Error(json::invalid_args("directory", c.command, "unknown folder `" + name + "`"));
}

PluginResult resolve_directory(PluginContext& c, json::Object* args) {
    fs::path base = base_folder(c, arg<std::string>(c, args, "directory"));
    if (auto rest = arg<std::optional<std::string>>(c, args, "path"); rest && !rest->empty()) {
        fs::path tail(*rest);
        // Refused before the append, since an absolute tail would replace the base folder
        // altogether.
        if (tail.is_absolute()) throw Error(json::invalid_args("path", c.command, "expected a relative path"));
        base /= tail;
    }
    return json::Value(tidy(base));
}

}  // namespace

Plugin path_plugin() {
    constexpr RunOn main = RunOn::MainThread;
    return Plugin{"path",
                  {},
                  {{"basename", main, basename},
                   {"dirname", main, dirname},
                   {"extname", main, extname},
                   {"is_absolute", main, is_absolute},
                   {"join", main, join},
                   {"normalize", main, normalize},
                   {"resolve", main, resolve},
                   {"resolve_directory", main, resolve_directory}}};
}

}  // namespace velquor::shell::plugins
