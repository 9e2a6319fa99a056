#pragma once
// Thin RAII layer over the SQLite C API shared by the main store and the host key store:
// one way to open a connection, bind parameters and read checked column values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "util/result.hpp"

namespace vc::sqlite {

// Read-write, create when missing, URI file names, no SQLite-internal mutex (the stores
// serialise their own use): 0x8046.
inline constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int kBusyTimeoutMs = 5000;

// An error whose message and cause are both SQLite's text for the connection's last failure.
Error last_error(sqlite3* db);
// Wraps SQLite's text for the last failure behind a context line of our own.
Error last_error(sqlite3* db, std::string context);
// What every statement of a connection answers once it has been closed.
Error closed_error();

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) noexcept : db_(db) {}
    Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* get() const noexcept { return db_; }
    explicit operator bool() const noexcept { return db_ != nullptr; }

    // Runs one or more statements that take no parameters and whose rows are not needed.
    // Fails with closed_error() once closed.
    Result<void> exec(const char* sql) const;
    // Closes now (no statement may be left); later calls fail with closed_error(). The last
    // connection to a WAL file to close checkpoints it into the database and removes it.
    Result<void> close();

private:
    sqlite3* db_ = nullptr;
};

// Opens `path` with kOpenFlags, extended result codes on and the 5000 ms busy timeout.
Result<Connection> open_connection(std::string_view path);

// One prepared statement for the length of one call; parameters are numbered from 1. Preparing
// on a closed connection (nullptr) fails with closed_error().
class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view sql);

    Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
        other.stmt_ = nullptr;
    }
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Result<void> bind_text(int index, std::string_view text);
    Result<void> bind_optional_text(int index, const std::optional<std::string>& text);
    Result<void> bind_int64(int index, std::int64_t value);
    Result<void> bind_double(int index, double value);
    Result<void> bind_null(int index);

    // true: a row is ready; false: the statement is done.
    Result<bool> step();
    // Steps a statement that yields no row the caller needs, to its end.
    Result<void> run();
    // Makes the statement ready to run again; bindings stay until rebound.
    void reset() noexcept { sqlite3_reset(stmt_); }

    // Checked column reads: the stored type must fit the field (NULL is never a text or a
    // number) and integers must fit the field's range.
    Result<std::string> column_text(int index) const;
    Result<std::optional<std::string>> column_optional_text(int index) const;
    Result<std::int64_t> column_int64(int index) const;
    Result<std::uint16_t> column_u16(int index) const;
    Result<std::uint32_t> column_u32(int index) const;
    Result<float> column_f32(int index) const;

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
    Result<void> check_bind(int rc);
    Error column_error(int index, std::string_view what) const;
    Result<std::int64_t> column_ranged(int index, std::int64_t lo, std::int64_t hi,
                                       std::string_view type) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

}  // namespace vc::sqlite
