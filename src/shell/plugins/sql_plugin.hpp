#pragma once
// The SQL plug-in: SQLite databases the front end opens and fills with its
// own statements. A database is named "sqlite:<path>", the path relative to
// the data folder ("sqlite::memory:" for one in memory); a path that leaves
// the data folder or enters one of its protected folders is refused.
//
// Set-up registers the state (SqlDatabases); the commands find it there.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/path_scope.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugins/plugin.hpp"
#include "shell/plugins/sql_connection.hpp"

namespace velquor::shell::plugins {

class SqlDatabases {
public:
    // `scope` says which paths under the data folder a database may have.
    SqlDatabases(std::filesystem::path data_dir, config::ScopeEntries scope);

    // Opens the database (once; a second load keeps the first) and returns
    // its name. Throws "forbidden path: <path>" for a refused path.
    std::string load(const std::string& name);
    std::shared_ptr<SqlConnection> get(const std::string& name) const;
    // Closes one database, or all when no name is given; false when there
    // was nothing to close.
    bool close(const std::optional<std::string>& name);

    // The file a name stands for (empty for one in memory), after the checks.
    std::filesystem::path file_for(const std::string& name) const;

private:
    std::filesystem::path data_dir_;
    config::PathScope scope_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SqlConnection>> open_;
};

// The state set-up registers: the data folder, without the folders and key
// files only the app's own commands may touch.
std::shared_ptr<SqlDatabases> make_sql_databases(const AppHandle& app);

// "sql": load {db}, execute {db, query, values?}, select {db, query,
// values?}, close {db?}.
Plugin sql_plugin();

}  // namespace velquor::shell::plugins
