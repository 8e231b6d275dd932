#pragma once
// One SQLite database the front end opened: its statements run with bound
// parameters, one call at a time.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/cancel_token.hpp"
#include "util/json/value.hpp"

struct sqlite3;

namespace velquor::shell::plugins {

class SqlConnection {
public:
    // An empty path opens a database in memory. Throws velquor::Error with
    // SQLite's text when it cannot be opened.
    explicit SqlConnection(const std::filesystem::path& file);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Runs every statement of `query`. Parameters ("?", "?N", "$N", ":name")
    // take the values in order ("?N" and "$N" take value N). Returns
    // [rows changed, last inserted row id]. A cancel of `stop` interrupts
    // the statement running then ("interrupted").
    json::Value execute(std::string_view query, const json::Array& values,
                        const runtime::CancelToken* stop = nullptr);
    // The rows the statements give, each an object from column name to value.
    json::Value select(std::string_view query, const json::Array& values, const runtime::CancelToken* stop = nullptr);

private:
    template <class OnRow>
    void run(std::string_view query, const json::Array& values, const runtime::CancelToken* stop, OnRow on_row);

    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace velquor::shell::plugins
