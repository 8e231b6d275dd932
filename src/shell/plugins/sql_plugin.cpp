/*
 * Gives the page SQLite databases that it refers to by name, such as "sqlite:app.db". `load` turns
 * the name into a checked path under the data folder and keeps the open connection in a map;
 * `execute` and `select` look it up there, so they fail until `load` has run. The map is shared
 * through the application's state and guarded by one mutex, while each connection does its own
 * locking for queries.
 */
#include "shell/plugins/sql_plugin.hpp"

#include <fcntl.h>

#include <system_error>

#include "config/app_configuration.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/unique_fd.hpp"

namespace velquor::shell::plugins {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::string_view kMemory = ":memory:";

std::shared_ptr<SqlDatabases> databases(const PluginContext& c) {
    auto state = c.app.state<SqlDatabases>();
    if (!state) throw Error("the SQL plug-in is not set up");
    return state;
}

// Left-out values become an empty array, which suits a query without parameters; one with
// parameters then fails when SqlConnection finds no value to bind.
json::Array values_arg(const PluginContext& c, json::Object* args) {
    auto values = arg<std::optional<json::Value>>(c, args, "values");
    if (!values) return {};
    if (!values->is_array()) throw Error(json::invalid_args("values", c.command, "expected an array of values"));
    return std::move(values->as_array());
}

}  // namespace

// scope_ is built from the member data_dir_, as the parameter has been moved from by then.
// data_dir_ must therefore stay declared before scope_ in the class.
SqlDatabases::SqlDatabases(std::filesystem::path data_dir, config::ScopeEntries scope)
    : data_dir_(std::move(data_dir)), scope_(scope, data_dir_) {}

std::filesystem::path SqlDatabases::file_for(const std::string& name) const {
    if (!std::string_view(name).starts_with(kSqlitePrefix))
        throw Error("the database name " + name + " does not begin with \"sqlite:\"");
    std::string rest = name.substr(kSqlitePrefix.size());
    // "sqlite::memory:" leaves ":memory:" here. The empty path returned tells SqlConnection to
    // open a database in memory, and load to create no file.
    if (rest == kMemory) return {};
    std::filesystem::path relative(rest);
    // Joining an absolute path with / would discard data_dir_ altogether, so it is refused before
    // the join.
    if (rest.empty() || relative.is_absolute()) throw Error("forbidden path: " + rest);
    auto file = scope_.check(data_dir_ / relative);
    // SQLite creates the database and, beside it, its journal files; a link
    // left on the way to any of them (a dangling one) would create them
    // elsewhere.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        if (has_link_on_the_way(file.string() + suffix)) throw Error("forbidden path: " + rest);
    }
    return file;
}

// The lock is held until the connection is stored, so two loads of one name cannot both open it.
// The key is the name as written, and loading it again keeps the existing connection.
std::string SqlDatabases::load(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (open_.count(name)) return name;
    auto file = file_for(name);
    if (!file.empty()) {
        // The error code is not examined; a folder that could not be made shows at the latest when
        // SQLite opens the file.
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        // SQLite would make a new database 0644; made here first, it is this
        // user's alone, and so are the journal and WAL files SQLite gives the
        // database's own mode.
        UniqueFd made = create_new_nofollow(file);
    }
    // By now `made` has gone out of scope. That order matters, because closing any descriptor of a
    // file drops the process's POSIX locks on it, including SQLite's. If opening throws, nothing
    // is stored and the name can be loaded again.
    open_.emplace(name, std::make_shared<SqlConnection>(file));
    return name;
}

std::shared_ptr<SqlConnection> SqlDatabases::get(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(name);
    if (it == open_.end()) throw Error("database " + name + " not loaded");
    // The caller shares ownership, so a close during a query only removes the map's reference and
    // the query can finish.
    return it->second;
}

bool SqlDatabases::close(const std::optional<std::string>& name) {
    // Declared before the lock so that it is destroyed after it: when all are closed, the
    // connections go once the mutex is free, and other commands need not wait for SQLite.
    std::map<std::string, std::shared_ptr<SqlConnection>> closing;
    std::lock_guard lock(mutex_);
    if (!name) {
        closing.swap(open_);
        return !closing.empty();
    }
    auto it = open_.find(*name);
    if (it == open_.end()) return false;
    open_.erase(it);
    return true;
}

// The result has to be placed in the application's state, where databases() looks for it.
std::shared_ptr<SqlDatabases> make_sql_databases(const AppHandle& app) {
    return std::make_shared<SqlDatabases>(app.data_dir(), config::built_in_configuration().security.asset_scope);
}

Plugin sql_plugin() {
    // Every command can block, on the map's mutex, on the disk or on a database locked elsewhere,
    // so all run on the pool.
    constexpr RunOn pool = RunOn::BlockingPool;
    Plugin p{"sql", {}, {}};
    p.commands.push_back({"load", pool, [](PluginContext& c, json::Object* args) {
                              return PluginResult(json::Value(databases(c)->load(arg<std::string>(c, args, "db"))));
                          }});
    p.commands.push_back({"execute", pool, [](PluginContext& c, json::Object* args) {
                              auto db = databases(c)->get(arg<std::string>(c, args, "db"));
                              auto query = arg<std::string>(c, args, "query");
                              // c.stop is handed over by address and used only during the call, so
                              // cancelling the command interrupts the running statement.
                              return PluginResult(db->execute(query, values_arg(c, args), &c.stop));
                          }});
    p.commands.push_back({"select", pool, [](PluginContext& c, json::Object* args) {
                              auto db = databases(c)->get(arg<std::string>(c, args, "db"));
                              auto query = arg<std::string>(c, args, "query");
                              return PluginResult(db->select(query, values_arg(c, args), &c.stop));
                          }});
    p.commands.push_back({"close", pool, [](PluginContext& c, json::Object* args) {
                              auto db = arg<std::optional<std::string>>(c, args, "db");
                              return PluginResult(json::Value(databases(c)->close(db)));
                          }});
    return p;
}

}  // namespace velquor::shell::plugins
