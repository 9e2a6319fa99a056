/*
 * Wraps a SQLite connection and its prepared statements so that failures come back as Error values
 * instead of result codes. A connection is opened first, a statement is compiled on its raw
 * handle, then parameters are bound, the statement is stepped, and columns are read from the
 * current row. A statement keeps the raw handle to fetch error text, so it has to be used while
 * that connection is open. Column reads check the stored type first, where SQLite itself would
 * quietly convert.
 */
#include "store/sqlite.hpp"

#include <limits>

namespace vc::sqlite {
namespace {

// SQLite returns a null handle only when it could not allocate one, hence the out-of-memory code.
// A busy database, for example, gives "database is locked (code 5)".
std::string code_text(sqlite3* db) {
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    return std::string(sqlite3_errstr(code)) + " (code " + std::to_string(code) + ")";
}

std::string message_of(sqlite3* db) {
    return db ? sqlite3_errmsg(db) : "out of memory";
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

}  // namespace

Error last_error(sqlite3* db) {
    return make_error(message_of(db), code_text(db));
}

// The context takes the place of SQLite's message, which moves to the second field; the numeric
// code is not kept.
Error last_error(sqlite3* db, std::string context) {
    return make_error(std::move(context), message_of(db));
}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this check, moving a connection onto itself would close it and leave it null.
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    // The v2 close also accepts a handle with unfinalized statements: SQLite then frees it once
    // the last of them is finalized.
    if (db_) sqlite3_close_v2(db_);
}

Error closed_error() {
    return make_error("the store is closed", "the store was closed as the console ends");
}

Result<void> Connection::exec(const char* sql) const {
    if (!db_) return closed_error();
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return last_error(db_);
    return {};
}

// A second call succeeds without doing anything. The member is cleared before SQLite is asked to
// close, so later calls get closed_error even when the close fails.
Result<void> Connection::close() {
    if (!db_) return {};
    sqlite3* db = db_;
    db_ = nullptr;
    // The statements of the stores live for one call each, so none is left to keep it open.
    if (sqlite3_close(db) == SQLITE_OK) return {};
    // Read the error first: after the next call the handle may no longer be used.
    Error failure = last_error(db);
    sqlite3_close_v2(db);
    return failure;
}

Result<Connection> open_connection(std::string_view path) {
    // SQLite takes a C string: a NUL inside the path would silently open another file.
    if (path.find('\0') != std::string_view::npos) {
        return make_error("path contains a NUL character",
                          std::string(path.substr(0, path.find('\0'))));
    }
    const std::string file(path);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, kOpenFlags, nullptr);
    Connection conn(raw);  // a handle is returned even on failure and must be closed
    // The error is built before conn's destructor closes the handle it reads from.
    if (rc != SQLITE_OK) return last_error(raw);
    sqlite3_extended_result_codes(raw, 1);
    if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return last_error(raw);
    return conn;
}

// The length is passed along, so the text needs no terminating NUL. Only the first SQL statement
// in it is compiled; the rest is ignored.
Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    if (!db) return closed_error();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        return last_error(db);
    }
    return Statement(db, stmt);
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) return last_error(db_);
    return {};
}

Result<void> Statement::bind_text(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
    // statement is stepped.
    return check_bind(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& text) {
    return text ? bind_text(index, *text) : bind_null(index);
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_null(int index) {
    return check_bind(sqlite3_bind_null(stmt_, index));
}

// True means a row is ready to read, false that the statement has finished. Column values belong
// to the current row, so read them before stepping again.
Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return last_error(db_);
}

// Steps to the end and discards any rows, because a statement that returns rows is not finished
// after its first step.
Result<void> Statement::run() {
    for (;;) {
        auto more = step();
        if (!more) return std::move(more).error();
        if (!*more) return {};
    }
}

Error Statement::column_error(int index, std::string_view what) const {
    const char* name = sqlite3_column_name(stmt_, index);
    std::string message = "invalid column value at index " + std::to_string(index) + " (`" +
                          (name ? name : "?") + "`): " + std::string(what);
    return make_error(message, message);
}

Result<std::string> Statement::column_text(int index) const {
    // Ask for the type before fetching the value: after a conversion SQLite leaves the reported
    // type undefined.
    const int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_TEXT) {
        return column_error(index, std::string(type_name(type)) + " where text is expected");
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // Taken after the text call, so it is the length of the UTF-8 form; building the string from
    // it keeps embedded NULs.
    const int size = sqlite3_column_bytes(stmt_, index);
    return std::string(text ? text : "", static_cast<std::size_t>(size));
}

// Only NULL becomes an empty optional; a number or blob is still an error.
Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>{};
    auto text = column_text(index);
    if (!text) return std::move(text).error();
    return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> Statement::column_int64(int index) const {
    const int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_INTEGER) {
        return column_error(index, std::string(type_name(type)) + " where an integer is expected");
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::int64_t> Statement::column_ranged(int index, std::int64_t lo, std::int64_t hi,
                                              std::string_view type) const {
    auto value = column_int64(index);
    if (!value) return value;
    // Both bounds are allowed: for a u16, 65535 passes and 70000 fails with "integer 70000 out of
    // range for u16", so the callers' narrowing casts lose nothing.
    if (*value < lo || *value > hi) {
        return column_error(
            index, "integer " + std::to_string(*value) + " out of range for " + std::string(type));
    }
    return value;
}

Result<std::uint16_t> Statement::column_u16(int index) const {
    auto v = column_ranged(index, 0, std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!v) return std::move(v).error();
    return static_cast<std::uint16_t>(*v);
}

Result<std::uint32_t> Statement::column_u32(int index) const {
    auto v = column_ranged(index, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::move(v).error();
    return static_cast<std::uint32_t>(*v);
}

Result<float> Statement::column_f32(int index) const {
    const int type = sqlite3_column_type(stmt_, index);
    // Integers are accepted too, since a whole number may be stored as one; text such as "1.5" is
    // refused.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
        return column_error(index, std::string(type_name(type)) + " where a number is expected");
    }
    return static_cast<float>(sqlite3_column_double(stmt_, index));
}

}  // namespace vc::sqlite
