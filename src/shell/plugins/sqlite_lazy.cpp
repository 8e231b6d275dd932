// SQLite is opened on first use (util/lazy_library.hpp): only the SQL
// plug-in needs it. Each function the plug-in calls, forwarded.
#include <sqlite3.h>

#include <cstdarg>

#include "util/lazy_library.hpp"

namespace {
// The name with the major version is the one the runtime library is installed under; the bare
// libsqlite3.so usually comes with the development files.
constexpr const char* kSqlite = "libsqlite3.so.0";
}  // namespace

extern "C" {

int sqlite3_bind_double(sqlite3_stmt* a0, int a1, double a2) {
    VELQUOR_LAZY(kSqlite, sqlite3_bind_double);
    return real(a0, a1, a2);
}

int sqlite3_bind_int(sqlite3_stmt* a0, int a1, int a2) {
    VELQUOR_LAZY(kSqlite, sqlite3_bind_int);
    return real(a0, a1, a2);
}

int sqlite3_bind_int64(sqlite3_stmt* a0, int a1, sqlite3_int64 a2) {
    VELQUOR_LAZY(kSqlite, sqlite3_bind_int64);
    return real(a0, a1, a2);
}

// Parameter indexes start at 1 here as in SQLite, while the column functions below count from 0;
// nothing is shifted on the way.
int sqlite3_bind_null(sqlite3_stmt* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_bind_null);
    return real(a0, a1);
}

int sqlite3_bind_parameter_count(sqlite3_stmt* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_bind_parameter_count);
    return real(a0);
}

// Gives null for a parameter without a name, such as a plain "?", so the caller has to test the
// result before reading it.
const char* sqlite3_bind_parameter_name(sqlite3_stmt* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_bind_parameter_name);
    return real(a0, a1);
}

int sqlite3_busy_timeout(sqlite3* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_busy_timeout);
    return real(a0, a1);
}

// Refuses with SQLITE_BUSY while statements of the connection are unfinalized, and the connection
// then stays open; sqlite3_close_v2 puts the real closing off until they are gone.
int sqlite3_close(sqlite3* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_close);
    return real(a0);
}

int sqlite3_close_v2(sqlite3* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_close_v2);
    return real(a0);
}

// The bytes belong to the statement and are gone after the next step, reset or finalize, so a
// caller must copy them first. A blob of length zero comes back as null.
const void* sqlite3_column_blob(sqlite3_stmt* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_column_blob);
    return real(a0, a1);
}

// Call it after the text or blob function for the same column: fetching may convert the value, and
// the length is then that of the converted form.
int sqlite3_column_bytes(sqlite3_stmt* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_column_bytes);
    return real(a0, a1);
}

int sqlite3_column_count(sqlite3_stmt* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_column_count);
    return real(a0);
}

double sqlite3_column_double(sqlite3_stmt* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_column_double);
    return real(a0, a1);
}

sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_column_int64);
    return real(a0, a1);
}

const char* sqlite3_column_name(sqlite3_stmt* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_column_name);
    return real(a0, a1);
}

const unsigned char* sqlite3_column_text(sqlite3_stmt* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_column_text);
    return real(a0, a1);
}

int sqlite3_column_type(sqlite3_stmt* a0, int a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_column_type);
    return real(a0, a1);
}

// The text belongs to the connection and a later call on it may replace it, so it has to be copied
// before, for example, the statement is finalized.
const char* sqlite3_errmsg(sqlite3* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_errmsg);
    return real(a0);
}

const char* sqlite3_errstr(int a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_errstr);
    return real(a0);
}

int sqlite3_extended_errcode(sqlite3* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_extended_errcode);
    return real(a0);
}

int sqlite3_finalize(sqlite3_stmt* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_finalize);
    return real(a0);
}

// May be called from another thread while a statement runs, but the connection must stay open
// until it returns.
void sqlite3_interrupt(sqlite3* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_interrupt);
    real(a0);
}

sqlite3_int64 sqlite3_last_insert_rowid(sqlite3* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_last_insert_rowid);
    return real(a0);
}

int sqlite3_limit(sqlite3* a0, int a1, int a2) {
    VELQUOR_LAZY(kSqlite, sqlite3_limit);
    return real(a0, a1, a2);
}

int sqlite3_open_v2(const char* a0, sqlite3 ** a1, int a2, const char* a3) {
    VELQUOR_LAZY(kSqlite, sqlite3_open_v2);
    return real(a0, a1, a2, a3);
}

int sqlite3_prepare_v2(sqlite3* a0, const char* a1, int a2, sqlite3_stmt ** a3, const char ** a4) {
    VELQUOR_LAZY(kSqlite, sqlite3_prepare_v2);
    return real(a0, a1, a2, a3, a4);
}

int sqlite3_step(sqlite3_stmt* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_step);
    return real(a0);
}

int sqlite3_stricmp(const char* a0, const char* a1) {
    VELQUOR_LAZY(kSqlite, sqlite3_stricmp);
    return real(a0, a1);
}

sqlite3_int64 sqlite3_total_changes64(sqlite3* a0) {
    VELQUOR_LAZY(kSqlite, sqlite3_total_changes64);
    return real(a0);
}

// The destructor a4 goes through as it is, including the special values SQLITE_STATIC and
// SQLITE_TRANSIENT, which are not functions and must not be called here.
int sqlite3_bind_text64(sqlite3_stmt* a0, int a1, const char* a2, sqlite3_uint64 a3, void (*a4)(void*),
                        unsigned char a5) {
    VELQUOR_LAZY(kSqlite, sqlite3_bind_text64);
    return real(a0, a1, a2, a3, a4, a5);
}

void sqlite3_progress_handler(sqlite3* a0, int a1, int (*a2)(void*), void* a3) {
    VELQUOR_LAZY(kSqlite, sqlite3_progress_handler);
    real(a0, a1, a2, a3);
}

int sqlite3_set_authorizer(sqlite3* a0, int (*a1)(void*, int, const char*, const char*, const char*, const char*),
                           void* a2) {
    VELQUOR_LAZY(kSqlite, sqlite3_set_authorizer);
    return real(a0, a1, a2);
}

// Forwarded for the on/off options only (an int, then where to write the
// setting now in force): the two that take other arguments are refused.
int sqlite3_db_config(sqlite3* db, int op, ...) {
    VELQUOR_LAZY(kSqlite, sqlite3_db_config);
    // Refused before any argument is read: these two pass pointers and sizes in other positions,
    // and reading them as an int and an int pointer would be undefined.
    if (op == SQLITE_DBCONFIG_MAINDBNAME || op == SQLITE_DBCONFIG_LOOKASIDE) return SQLITE_MISUSE;
    va_list args;
    va_start(args, op);
    // The two reads must stay in this order and with these types, since va_arg has no way to
    // notice a mismatch.
    const int value = va_arg(args, int);
    int* now = va_arg(args, int*);
    va_end(args);
    // A variadic call cannot be passed on as such, so the two values are given again one by one. A
    // null `now` is allowed and means the setting is not reported back.
    return real(db, op, value, now);
}

}  // extern "C"
