#include "shell/plugins/sql_connection.hpp"

#include <sqlite3.h>

#include <charconv>
#include <utility>
#include <string>

#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/utf8.hpp"

namespace velquor::shell::plugins {
namespace {

// One value may be at most this long; SQLite refuses longer strings and
// blobs as "string or blob too big".
constexpr int kMaxValueBytes = 16 * 1024 * 1024;
// An answer is sent as JSON; past this size the query is stopped with an
// error instead of growing a reply the page cannot use.
constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;

// Statements come from the page: no function that hands out or takes native
// pointers or loads code. (Other database files stay out of reach through
// the limit of no attached databases.)
int authorize(void*, int action, const char*, const char* function, const char*, const char*) {
    if (action != SQLITE_FUNCTION || !function) return SQLITE_OK;
    if (sqlite3_stricmp(function, "fts3_tokenizer") == 0 || sqlite3_stricmp(function, "load_extension") == 0)
        return SQLITE_DENY;
    return SQLITE_OK;
}

// Bytes as the answer writes them: numbers with commas, in brackets.
std::size_t byte_array_size(const unsigned char* data, int n) {
    std::size_t size = 2;
    for (int k = 0; k < n; ++k) size += data[k] >= 100 ? 4 : data[k] >= 10 ? 3 : 2;
    return size;
}

// The JSON text a column takes in the answer (numbers at their longest),
// counted before it is built: text with its escapes, since a control
// character takes six bytes.
std::size_t json_size(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: return 24;
        case SQLITE_TEXT: {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            const std::string_view text(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            if (is_valid_utf8(text)) return json::string_size(text);
            return byte_array_size(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        }
        case SQLITE_BLOB:
            return byte_array_size(static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i)),
                                   sqlite3_column_bytes(stmt, i));
        default: return 4;
    }
}

[[noreturn]] void fail(sqlite3* db) {
    throw Error("error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) + ") " +
                sqlite3_errmsg(db));
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// "?3" and "$3" name value 3; any other parameter takes its position.
std::size_t value_index(sqlite3_stmt* stmt, int position) {
    const char* name = sqlite3_bind_parameter_name(stmt, position);
    if (name && (name[0] == '?' || name[0] == '$') && name[1] != '\0') {
        std::string_view digits(name + 1);
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && n > 0) return n - 1;
    }
    return static_cast<std::size_t>(position - 1);
}

int bind_value(sqlite3_stmt* stmt, int position, const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::null: return sqlite3_bind_null(stmt, position);
        case json::Kind::boolean: return sqlite3_bind_int(stmt, position, v.as_bool() ? 1 : 0);
        case json::Kind::i64: return sqlite3_bind_int64(stmt, position, v.as_i64());
        case json::Kind::u64:
            if (v.as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
                return sqlite3_bind_int64(stmt, position, static_cast<sqlite3_int64>(v.as_u64()));
            return sqlite3_bind_double(stmt, position, static_cast<double>(v.as_u64()));
        case json::Kind::f64: return sqlite3_bind_double(stmt, position, v.as_f64());
        case json::Kind::string: {
            const std::string& s = v.as_string();
            return sqlite3_bind_text64(stmt, position, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        case json::Kind::array:
        case json::Kind::object: {
            std::string text = json::write(v);
            return sqlite3_bind_text64(stmt, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
    return SQLITE_MISUSE;
}

json::Value column_value(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: return json::Value(static_cast<long long>(sqlite3_column_int64(stmt, i)));
        case SQLITE_FLOAT: return json::Value(sqlite3_column_double(stmt, i));
        case SQLITE_TEXT: {
            std::string text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            if (is_valid_utf8(text)) return json::Value(std::move(text));
            json::Array bytes;  // not text the page could read; hand over what is stored
            for (unsigned char ch : text) bytes.emplace_back(static_cast<unsigned>(ch));
            return json::Value(std::move(bytes));
        }
        case SQLITE_BLOB: {
            auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
            json::Array bytes;
            for (int k = 0, n = sqlite3_column_bytes(stmt, i); k < n; ++k) bytes.emplace_back(unsigned{data[k]});
            return json::Value(std::move(bytes));
        }
        default: return json::Value();
    }
}

// While it lives, a cancel of the token interrupts the connection's
// statements: at once through sqlite3_interrupt, and through the progress
// handler for a statement that starts just after the cancel (an interrupt
// with no statement running is forgotten).
class StopWatch {
public:
    StopWatch(sqlite3* db, const runtime::CancelToken* stop) : db_(db), stop_(stop) {
        if (!stop_) return;
        sqlite3_progress_handler(db_, kProgressSteps, &StopWatch::on_progress, this);
        registration_ = stop_->on_cancel([db] { sqlite3_interrupt(db); });
    }
    ~StopWatch() {
        if (!stop_) return;
        stop_->unregister(registration_);
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

private:
    static constexpr int kProgressSteps = 1000;
    static int on_progress(void* self) { return static_cast<StopWatch*>(self)->stop_->is_cancelled() ? 1 : 0; }

    sqlite3* db_;
    const runtime::CancelToken* stop_;
    runtime::CancelToken::Registration registration_ = 0;
};

}  // namespace

SqlConnection::SqlConnection(const std::filesystem::path& file) {
    const std::string name = file.empty() ? ":memory:" : file.string();
    // No URI names: the name is a file path and nothing else.
    int rc = sqlite3_open_v2(name.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("failed to open the database " + name + ": " + text);
    }
    // Statements come from the page; they may not reach other files
    // (ATTACH, VACUUM INTO), load code, hand out or call native pointers
    // (fts3_tokenizer), nor run what a crafted schema holds.
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    const std::pair<int, int> settings[] = {
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
        {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
    };
    for (auto [option, value] : settings) {
        int now = -1;
        if (sqlite3_db_config(db_, option, value, &now) != SQLITE_OK || now != value) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error("failed to open the database " + name + ": its safety settings cannot be applied");
        }
    }
    sqlite3_set_authorizer(db_, authorize, nullptr);
    sqlite3_busy_timeout(db_, 5000);
}

SqlConnection::~SqlConnection() { sqlite3_close_v2(db_); }

template <class OnRow>
void SqlConnection::run(std::string_view query, const json::Array& values, const runtime::CancelToken* stop,
                        OnRow on_row) {
    StopWatch watch(db_, stop);
    const char* at = query.data();
    const char* end = query.data() + query.size();
    while (at < end) {
        Statement s;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &s.stmt, &tail) != SQLITE_OK) fail(db_);
        at = tail;
        if (!s.stmt) continue;  // only blanks or a comment were left
        for (int p = 1, n = sqlite3_bind_parameter_count(s.stmt); p <= n; ++p) {
            std::size_t index = value_index(s.stmt, p);
            if (index >= values.size()) {
                const char* name = sqlite3_bind_parameter_name(s.stmt, p);
                throw Error("no value given for the statement's parameter " +
                            (name ? std::string(name) : "#" + std::to_string(p)));
            }
            if (bind_value(s.stmt, p, values[index]) != SQLITE_OK) fail(db_);
        }
        for (;;) {
            int rc = sqlite3_step(s.stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail(db_);
            on_row(s.stmt);
        }
    }
}

json::Value SqlConnection::execute(std::string_view query, const json::Array& values,
                                   const runtime::CancelToken* stop) {
    std::lock_guard lock(mutex_);
    std::uint64_t changed = 0;
    const sqlite3_int64 before = sqlite3_total_changes64(db_);
    run(query, values, stop, [](sqlite3_stmt*) {});
    changed = static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
    json::Array result;
    result.emplace_back(changed);
    result.emplace_back(static_cast<long long>(sqlite3_last_insert_rowid(db_)));
    return json::Value(std::move(result));
}

json::Value SqlConnection::select(std::string_view query, const json::Array& values,
                                  const runtime::CancelToken* stop) {
    std::lock_guard lock(mutex_);
    json::Array rows;
    std::size_t size = 2;  // [ ]
    run(query, values, stop, [&](sqlite3_stmt* stmt) {
        json::Object row;
        size += 3;  // { } and the comma after the row
        for (int i = 0, n = sqlite3_column_count(stmt); i < n; ++i) {
            const char* column = sqlite3_column_name(stmt, i);
            size += json_size(stmt, i) + json::string_size(column) + 2;  // the colon and the comma
            if (size > kMaxAnswerBytes)
                throw Error("the query's answer is larger than " + std::to_string(kMaxAnswerBytes) +
                            " bytes: select fewer rows or smaller values");
            row.insert_or_assign(column, column_value(stmt, i));
        }
        rows.emplace_back(std::move(row));
    });
    return json::Value(std::move(rows));
}

}  // namespace velquor::shell::plugins
