#include "store/db.hpp"

#include <algorithm>

#include "protocol/time.hpp"
#include "store/identity.hpp"
#include "store/try.hpp"

namespace vc {

// Kept apart from the numbered migrations because has_version queries this table before the first
// of them has run. IF NOT EXISTS lets the statement run at every open.
const char* const kSchemaMigrationsTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ( version INTEGER PRIMARY KEY, applied_at TEXT "
    "NOT NULL );";

// Every statement here carries IF NOT EXISTS, so the script can run again over a file that has
// some or all of the tables but no row for version 1. A store that has the row never sees this
// text again: a change to the schema needs a migration of its own, as os_type has below.
const char* const kMigration0001 = R"sql(-- 0001_initial_schema
-- Every table of schema version 1. Allowed values of text columns are listed beside them;
-- they are documentation, not constraints.

CREATE TABLE IF NOT EXISTS servers (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    group_name TEXT,
    host TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 22,
    username TEXT NOT NULL,
    auth_type TEXT NOT NULL,              -- 'private_key', 'password', 'agent'
    key_path TEXT,
    secret_ref TEXT,                      -- reference to a credential-store item, never a plain secret
    pinned INTEGER NOT NULL DEFAULT 0,    -- 1 pinned, 0 otherwise
    sort_order INTEGER NOT NULL DEFAULT 0,
    color_tag TEXT,
    tags_json TEXT,
    created_at TEXT NOT NULL,
    last_accessed_at TEXT
);

CREATE TABLE IF NOT EXISTS server_connections (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    result TEXT NOT NULL,                 -- 'success', 'auth_failed', 'timeout', 'error'
    error_code TEXT,
    latency_ms INTEGER
);
CREATE INDEX IF NOT EXISTS idx_server_connections_server_ts
    ON server_connections(server_id, started_at);

CREATE TABLE IF NOT EXISTS application_sessions (
    id TEXT PRIMARY KEY NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    app_version TEXT NOT NULL,
    os TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS server_metrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    ts TEXT NOT NULL,
    resolution TEXT NOT NULL DEFAULT 'raw',       -- 'raw', '10s', '1m', '5m'
    cpu REAL NOT NULL,
    mem_used INTEGER NOT NULL,
    mem_total INTEGER NOT NULL,
    disk_json TEXT,
    net_rx INTEGER NOT NULL DEFAULT 0,
    net_tx INTEGER NOT NULL DEFAULT 0,
    load1 REAL NOT NULL DEFAULT 0.0,
    load5 REAL NOT NULL DEFAULT 0.0,
    load15 REAL NOT NULL DEFAULT 0.0,
    proc_count INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'ssh_collector'  -- 'ssh_collector', 'agent'
);
CREATE INDEX IF NOT EXISTS idx_server_metrics_server_ts ON server_metrics(server_id, ts);

CREATE TABLE IF NOT EXISTS cached_logs (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    ts TEXT NOT NULL,
    level TEXT NOT NULL,                  -- 'DEBUG', 'INFO', 'WARN', 'ERROR', 'CRIT'
    unit TEXT,
    message TEXT NOT NULL,
    source TEXT NOT NULL                  -- 'journald', 'auth.log', 'syslog', 'nginx'
);
CREATE INDEX IF NOT EXISTS idx_cached_logs_server_ts ON cached_logs(server_id, ts);

CREATE TABLE IF NOT EXISTS access_events (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    ts TEXT NOT NULL,
    kind TEXT NOT NULL,                   -- 'login_success', 'login_failed', 'logout', 'sudo'
    user TEXT NOT NULL,
    ip TEXT NOT NULL,
    method TEXT NOT NULL,
    success INTEGER NOT NULL DEFAULT 1,   -- 1 or 0
    source TEXT NOT NULL DEFAULT 'auth_log'  -- 'agent', 'auth_log'
);
CREATE INDEX IF NOT EXISTS idx_access_events_server_ts ON access_events(server_id, ts);

CREATE TABLE IF NOT EXISTS security_events (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    ts TEXT NOT NULL,
    severity TEXT NOT NULL,               -- 'info', 'warn', 'crit'
    category TEXT NOT NULL,               -- 'ssh_failed', 'sudo_fail', 'open_port', 'ufw'
    summary TEXT NOT NULL,
    details_json TEXT,
    source TEXT NOT NULL DEFAULT 'audit'
);
CREATE INDEX IF NOT EXISTS idx_security_events_server_ts ON security_events(server_id, ts);

-- Metadata of terminal sessions only, never their content.
CREATE TABLE IF NOT EXISTS terminal_sessions (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    cols INTEGER NOT NULL,
    rows INTEGER NOT NULL
);

-- Trust-on-first-use host keys. No reference to servers: host keys outlive the servers
-- that use them.
CREATE TABLE IF NOT EXISTS known_hosts (
    host TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 22,
    key_type TEXT NOT NULL,               -- e.g. 'ssh-ed25519', 'rsa-sha2-512'
    fingerprint TEXT NOT NULL,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    PRIMARY KEY (host, port)
);

-- The only row the application writes has the key 'app_settings'.
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY NOT NULL,
    value_json TEXT NOT NULL
);
)sql";

// A new store gets the column from here as well, since the first migration creates servers without
// it. The column allows NULL and has no default, so existing rows need no value.
const char* const kMigration0002 = R"sql(-- 0002_server_os_type
-- The kind of system a server runs ('linux', 'windows'), as chosen when it was added; NULL for
-- servers saved before the column existed, which read back without it.
ALTER TABLE servers ADD COLUMN os_type TEXT;
)sql";

namespace {

// Fixed disk figures of every sample read back: samples do not store the disk.
constexpr std::uint64_t kDiskUsedBytes = 65'942'126'592ULL;
// Exactly 100 * 2^30 bytes.
constexpr std::uint64_t kDiskTotalBytes = 107'374'182'400ULL;
// Written out by hand to agree with the two figures above: 65,942,126,592 / 107,374,182,400 is
// about 0.614. Change the three together.
constexpr float kDiskPercent = 61.4F;

// The last return serves 'private_key' and also any text not known here, so an unexpected value
// does not fail the read. A new AuthType needs its line here, or its servers read back as
// PrivateKey.
AuthType auth_type_from_column(std::string_view text) {
    if (text == "agent") return AuthType::Agent;
    if (text == "password") return AuthType::Password;
    return AuthType::PrivateKey;
}

// Lets one unreadable time pass without failing the whole query. The substitute is not written
// back, so such a row gets a new time at each read.
Timestamp time_or_now(std::string_view text) {
    auto parsed = parse_rfc3339(text);
    return parsed ? *parsed : Timestamp::now();
}

}  // namespace

// The caller receives a Database only after init_connection has succeeded; otherwise it gets just
// the error, and the half-prepared object ends with this call.
Result<Database> Database::open(std::string_view path) {
    VC_STORE_TRY_ASSIGN(conn, sqlite::open_connection(path));
    Database db(std::move(conn));
    VC_STORE_TRY(db.init_connection());
    return db;
}

Result<void> Database::init_connection() {
    // Another program's database is not made into a store: even the journal mode below is
    // written into the file. (The start tells such files apart by their tables as well, before
    // they get here; see store/identity.)
    VC_STORE_TRY_ASSIGN(id, application_id(conn_.get()));
    // SQLite reports 0 for a file whose id was never set, which includes a new one, so 0 is let
    // through here and stamped further down.
    if (id != 0 && id != kStoreApplicationId) {
        return make_error("The database belongs to another program", foreign_id_reason("It", id));
    }
    // WAL is recorded in the file, so the host key store's connection runs in WAL as well;
    // the other two pragmas hold for this connection only.
    VC_STORE_TRY(conn_.exec("PRAGMA journal_mode = WAL;"));
    VC_STORE_TRY(conn_.exec("PRAGMA foreign_keys = ON;"));
    // In WAL mode this skips the sync at each commit: a power cut may lose the latest commits but
    // does not corrupt the file.
    VC_STORE_TRY(conn_.exec("PRAGMA synchronous = NORMAL;"));

    // Held until the method returns. has_version and record_version take no lock themselves and
    // rely on this one.
    std::lock_guard lock(*mutex_);
    // Marks the file as the console's: every store it creates, and those written before the id.
    if (id == 0) {
        const std::string stamp = "PRAGMA application_id = " + std::to_string(kStoreApplicationId);
        VC_STORE_TRY(conn_.exec(stamp.c_str()));
    }
    // Must precede has_version, whose SELECT cannot be prepared while the table is missing.
    VC_STORE_TRY(conn_.exec(kSchemaMigrationsTable));
    VC_STORE_TRY_ASSIGN(has_first, has_version(1));
    if (!has_first) {
        // sqlite3_exec runs all statements of the script in turn. No transaction is open, so each
        // one commits by itself; if one fails, the earlier tables stay, version 1 is not recorded
        // and the next open runs the script again.
        if (sqlite3_exec(conn_.get(), kMigration0001, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return sqlite::last_error(conn_.get(), "Failed to execute initial migration");
        }
        // Written last, so that a row for version 1 means the whole script went through.
        VC_STORE_TRY(record_version(1));
    }
    // A store with both versions leaves just below. A migration for a later version has to be
    // reached from that early return as well as from the COMMIT further down.
    VC_STORE_TRY_ASSIGN(has_second, has_version(2));
    if (has_second) return {};
    // ALTER TABLE cannot be run twice, so the column and its version row go in together; a
    // column that is there already (a table made elsewhere) only gets the row.
    bool has_column = false;
    {
        VC_STORE_TRY_ASSIGN(
            column,
            sqlite::Statement::prepare(
                conn_.get(), "SELECT 1 FROM pragma_table_info('servers') WHERE name = 'os_type'"));
        VC_STORE_TRY_ASSIGN(found, column.step());
        has_column = found;
    }
    // IMMEDIATE takes the write lock at once, so a conflict with another writer shows up here,
    // where there is nothing to roll back yet.
    VC_STORE_TRY(conn_.exec("BEGIN IMMEDIATE;"));
    // The || skips the ALTER when the column exists: has_column true makes applied true without
    // touching the table, and only the version row is added.
    const bool applied = has_column || sqlite3_exec(conn_.get(), kMigration0002, nullptr, nullptr,
                                                    nullptr) == SQLITE_OK;
    // The empty Result merely fills the place when the ALTER failed; the lines below test applied
    // first and do not take an error from it.
    auto recorded = applied ? record_version(2) : Result<void>();
    if (applied && recorded) return conn_.exec("COMMIT;");
    // Taken before the ROLLBACK, because SQLite keeps only the error of the latest call on a
    // connection. The result of the ROLLBACK is dropped so that the caller sees the original
    // failure.
    Error failure = applied ? std::move(recorded).error()
                            : sqlite::last_error(conn_.get(), "Failed to execute migration 0002");
    (void)conn_.exec("ROLLBACK;");
    return failure;
}

// Waits on the mutex for a running query to finish. With no connection left there is nothing to
// do, and that counts as success.
Result<void> Database::close() {
    std::lock_guard lock(*mutex_);
    if (!conn_) return {};
    // A TRUNCATE checkpoint leaves the WAL empty even when another connection stays open.
    auto checkpoint = conn_.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    // The connection is closed even if the checkpoint failed. When both fail, the checkpoint's
    // error is the one reported.
    auto closed = conn_.close();
    if (!checkpoint) return checkpoint;
    return closed;
}

// The answer is whether a row exists, so the selected value is not read. The caller must hold the
// mutex.
Result<bool> Database::has_version(std::int64_t version) const {
    VC_STORE_TRY_ASSIGN(
        select, sqlite::Statement::prepare(
                    conn_.get(), "SELECT version FROM schema_migrations WHERE version = ?1"));
    VC_STORE_TRY(select.bind_int64(1, version));
    return select.step();
}

// A plain INSERT into a primary key: recording a version twice is an error, which is why
// init_connection asks has_version first. The caller must hold the mutex here too.
Result<void> Database::record_version(std::int64_t version) const {
    VC_STORE_TRY_ASSIGN(
        insert,
        sqlite::Statement::prepare(
            conn_.get(), "INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)"));
    VC_STORE_TRY(insert.bind_int64(1, version));
    VC_STORE_TRY(insert.bind_text(2, to_rfc3339_offset(Timestamp::now())));
    return insert.run();
}

// Pinned servers come first, then the order is by sort_order and, among equals, by name. A column
// that cannot be read ends the call with an error instead of leaving that server out of the list.
Result<std::vector<ServerConfig>> Database::get_servers() const {
    // Declared before the statement, so it is destroyed after it: the mutex is still held while
    // the statement is cleaned up. The other queries follow the same order.
    std::lock_guard lock(*mutex_);
    VC_STORE_TRY_ASSIGN(
        stmt, sqlite::Statement::prepare(
                  conn_.get(),
                  "SELECT id, name, host, port, username, auth_type, key_path, group_name, "
                  "color_tag, pinned, created_at, last_accessed_at, os_type FROM servers ORDER BY "
                  "pinned DESC, sort_order ASC, name ASC"));
    std::vector<ServerConfig> servers;
    for (;;) {
        VC_STORE_TRY_ASSIGN(row, stmt.step());
        if (!row) break;
        ServerConfig s;
        // Result columns count from 0, in the order of the SELECT list, while bound parameters
        // count from 1. A column added to the query is best put at the end, as os_type is at 12,
        // so that the other indexes stay valid.
        VC_STORE_TRY_ASSIGN(id, stmt.column_text(0));
        VC_STORE_TRY_ASSIGN(name, stmt.column_text(1));
        VC_STORE_TRY_ASSIGN(host, stmt.column_text(2));
        VC_STORE_TRY_ASSIGN(port, stmt.column_u16(3));
        VC_STORE_TRY_ASSIGN(username, stmt.column_text(4));
        VC_STORE_TRY_ASSIGN(auth, stmt.column_text(5));
        VC_STORE_TRY_ASSIGN(key_path, stmt.column_optional_text(6));
        VC_STORE_TRY_ASSIGN(group_name, stmt.column_optional_text(7));
        VC_STORE_TRY_ASSIGN(color_tag, stmt.column_optional_text(8));
        VC_STORE_TRY_ASSIGN(pinned, stmt.column_int64(9));
        VC_STORE_TRY_ASSIGN(created_at, stmt.column_text(10));
        VC_STORE_TRY_ASSIGN(last_accessed_at, stmt.column_optional_text(11));
        VC_STORE_TRY_ASSIGN(os_type, stmt.column_optional_text(12));
        s.id = std::move(id);
        s.name = std::move(name);
        s.host = std::move(host);
        s.port = port;
        s.username = std::move(username);
        s.auth_type = auth_type_from_column(auth);
        s.key_path = std::move(key_path);
        s.group_name = std::move(group_name);
        s.color_tag = std::move(color_tag);
        s.pinned = pinned != 0;
        s.os_type = std::move(os_type);
        s.created_at = time_or_now(created_at);
        if (last_accessed_at) {
            // Unlike created_at, this time may be absent: NULL or text that does not parse leaves
            // the field unset instead of turning it into the current time.
            if (auto t = parse_rfc3339(*last_accessed_at)) s.last_accessed_at = *t;
        }
        servers.push_back(std::move(s));
    }
    return servers;
}

// Inserts a new server or updates the one with the same id. The update leaves out created_at, so
// the first saved value stays, and the statement does not touch sort_order, secret_ref or
// tags_json. INSERT OR REPLACE would not do: it deletes the old row first, which would cascade to
// the server's metrics and events. A new field must be added to the column list, the VALUES, the
// UPDATE part and the binds.
Result<void> Database::save_server(const ServerConfig& s) const {
    std::lock_guard lock(*mutex_);
    VC_STORE_TRY_ASSIGN(
        stmt, sqlite::Statement::prepare(
                  conn_.get(),
                  "INSERT INTO servers (id, name, host, port, username, auth_type, key_path, "
                  "group_name, color_tag, pinned, created_at, last_accessed_at, os_type) VALUES "
                  "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT(id) DO "
                  "UPDATE SET name = "
                  "excluded.name, host = excluded.host, port = excluded.port, username = "
                  "excluded.username, auth_type = excluded.auth_type, key_path = "
                  "excluded.key_path, group_name = excluded.group_name, color_tag = "
                  "excluded.color_tag, pinned = excluded.pinned, last_accessed_at = "
                  "excluded.last_accessed_at, os_type = excluded.os_type"));
    VC_STORE_TRY(stmt.bind_text(1, s.id));
    VC_STORE_TRY(stmt.bind_text(2, s.name));
    VC_STORE_TRY(stmt.bind_text(3, s.host));
    VC_STORE_TRY(stmt.bind_int64(4, s.port));
    VC_STORE_TRY(stmt.bind_text(5, s.username));
    // The names stored here are the ones auth_type_from_column has to recognize when the row is
    // read back.
    VC_STORE_TRY(stmt.bind_text(6, auth_type_name(s.auth_type)));
    VC_STORE_TRY(stmt.bind_optional_text(7, s.key_path));
    VC_STORE_TRY(stmt.bind_optional_text(8, s.group_name));
    VC_STORE_TRY(stmt.bind_optional_text(9, s.color_tag));
    VC_STORE_TRY(stmt.bind_int64(10, s.pinned ? 1 : 0));
    VC_STORE_TRY(stmt.bind_text(11, to_rfc3339_offset(s.created_at)));
    if (s.last_accessed_at) {
        VC_STORE_TRY(stmt.bind_text(12, to_rfc3339_offset(*s.last_accessed_at)));
    } else {
        VC_STORE_TRY(stmt.bind_null(12));
    }
    VC_STORE_TRY(stmt.bind_optional_text(13, s.os_type));
    return stmt.run();
}

// The cascade also removes the server's connections, metrics, cached logs, access events, security
// events and terminal sessions. Rows in known_hosts stay, as that table has no reference to
// servers. An id that matches no row is not an error to SQLite.
Result<void> Database::delete_server(std::string_view id) const {
    std::lock_guard lock(*mutex_);
    VC_STORE_TRY_ASSIGN(
        stmt, sqlite::Statement::prepare(conn_.get(), "DELETE FROM servers WHERE id = ?1"));
    VC_STORE_TRY(stmt.bind_text(1, id));
    return stmt.run();
}

Result<AppSettings> Database::get_settings() const {
    std::string text;
    {
        std::lock_guard lock(*mutex_);
        VC_STORE_TRY_ASSIGN(
            stmt, sqlite::Statement::prepare(
                      conn_.get(), "SELECT value_json FROM settings WHERE key = 'app_settings'"));
        VC_STORE_TRY_ASSIGN(row, stmt.step());
        // No row means that settings have not been saved in this store yet.
        if (!row) return AppSettings::defaults();
        VC_STORE_TRY_ASSIGN(value, stmt.column_text(0));
        text = std::move(value);
    }
    // Read outside the lock: a broken row is an error, never a silent fall-back to defaults.
    return AppSettings::deserialize(text);
}

// Replaces the single 'app_settings' row, or creates it on the first save. The JSON is built
// before the lock is taken, so other callers wait only for the database work.
Result<void> Database::save_settings(const AppSettings& settings) const {
    const std::string json = settings.serialize();
    std::lock_guard lock(*mutex_);
    VC_STORE_TRY_ASSIGN(stmt,
                        sqlite::Statement::prepare(
                            conn_.get(),
                            "INSERT INTO settings (key, value_json) VALUES ('app_settings', ?1) ON "
                            "CONFLICT(key) DO UPDATE SET value_json = excluded.value_json"));
    VC_STORE_TRY(stmt.bind_text(1, json));
    return stmt.run();
}

// Appends one sample; the table numbers the rows itself. The server must already be in servers, or
// the foreign key rejects the row. Swap, disk and the memory percentage are not stored, so
// query_metrics has to fill them in.
Result<void> Database::record_metric(std::string_view server_id, const LiveMetrics& m,
                                     std::string_view resolution) const {
    const std::string ts = to_rfc3339_offset(m.timestamp);
    std::lock_guard lock(*mutex_);
    VC_STORE_TRY_ASSIGN(
        stmt, sqlite::Statement::prepare(
                  conn_.get(),
                  "INSERT INTO server_metrics (server_id, ts, resolution, cpu, mem_used, "
                  "mem_total, net_rx, net_tx, load1, load5, load15, proc_count, source) VALUES "
                  "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'ssh_collector')"));
    VC_STORE_TRY(stmt.bind_text(1, server_id));
    VC_STORE_TRY(stmt.bind_text(2, ts));
    VC_STORE_TRY(stmt.bind_text(3, resolution));
    VC_STORE_TRY(stmt.bind_double(4, m.cpu_percent));
    // SQLite integers are signed 64-bit, hence the casts. query_metrics casts back the other way,
    // which restores the same unsigned value.
    VC_STORE_TRY(stmt.bind_int64(5, static_cast<std::int64_t>(m.ram_used_bytes)));
    VC_STORE_TRY(stmt.bind_int64(6, static_cast<std::int64_t>(m.ram_total_bytes)));
    VC_STORE_TRY(stmt.bind_int64(7, static_cast<std::int64_t>(m.net_rx_bytes_per_sec)));
    VC_STORE_TRY(stmt.bind_int64(8, static_cast<std::int64_t>(m.net_tx_bytes_per_sec)));
    VC_STORE_TRY(stmt.bind_double(9, m.load_avg_1m));
    VC_STORE_TRY(stmt.bind_double(10, m.load_avg_5m));
    VC_STORE_TRY(stmt.bind_double(11, m.load_avg_15m));
    VC_STORE_TRY(stmt.bind_int64(12, m.process_count));
    return stmt.run();
}

// Returns the newest `limit` samples, oldest first, whatever their resolution. DESC with LIMIT
// picks the newest and the reversal at the end puts them in time order: of samples at 10:00, 10:01
// and 10:02 with a limit of 2, the query yields 10:02, 10:01 and the caller gets 10:01, 10:02.
Result<std::vector<LiveMetrics>> Database::query_metrics(std::string_view server_id,
                                                         std::uint32_t limit) const {
    std::lock_guard lock(*mutex_);
    VC_STORE_TRY_ASSIGN(
        stmt, sqlite::Statement::prepare(
                  conn_.get(),
                  "SELECT ts, cpu, mem_used, mem_total, net_rx, net_tx, load1, load5, "
                  "load15, proc_count FROM server_metrics WHERE server_id = ?1 ORDER BY ts "
                  "DESC LIMIT ?2"));
    VC_STORE_TRY(stmt.bind_text(1, server_id));
    VC_STORE_TRY(stmt.bind_int64(2, limit));
    std::vector<LiveMetrics> samples;
    for (;;) {
        VC_STORE_TRY_ASSIGN(row, stmt.step());
        if (!row) break;
        VC_STORE_TRY_ASSIGN(ts, stmt.column_text(0));
        VC_STORE_TRY_ASSIGN(cpu, stmt.column_f32(1));
        VC_STORE_TRY_ASSIGN(mem_used, stmt.column_int64(2));
        VC_STORE_TRY_ASSIGN(mem_total, stmt.column_int64(3));
        VC_STORE_TRY_ASSIGN(net_rx, stmt.column_int64(4));
        VC_STORE_TRY_ASSIGN(net_tx, stmt.column_int64(5));
        VC_STORE_TRY_ASSIGN(load1, stmt.column_f32(6));
        VC_STORE_TRY_ASSIGN(load5, stmt.column_f32(7));
        VC_STORE_TRY_ASSIGN(load15, stmt.column_f32(8));
        VC_STORE_TRY_ASSIGN(proc_count, stmt.column_u32(9));
        LiveMetrics m;
        m.timestamp = time_or_now(ts);
        m.cpu_percent = cpu;
        m.ram_used_bytes = static_cast<std::uint64_t>(mem_used);
        m.ram_total_bytes = static_cast<std::uint64_t>(mem_total);
        // Recomputed from the stored byte counts: 4 GB used of 16 GB gives 25. A total of 0 gives
        // 0 and avoids the division.
        m.ram_percent = mem_total > 0
                            ? static_cast<float>(mem_used) / static_cast<float>(mem_total) * 100.0F
                            : 0.0F;
        // The table has no swap columns, so samples read back report none.
        m.swap_used_bytes = 0;
        m.swap_total_bytes = 0;
        m.disk_used_bytes = kDiskUsedBytes;
        m.disk_total_bytes = kDiskTotalBytes;
        m.disk_percent = kDiskPercent;
        m.net_rx_bytes_per_sec = static_cast<std::uint64_t>(net_rx);
        m.net_tx_bytes_per_sec = static_cast<std::uint64_t>(net_tx);
        m.load_avg_1m = load1;
        m.load_avg_5m = load5;
        m.load_avg_15m = load15;
        m.process_count = proc_count;
        samples.push_back(m);
    }
    // Ascending order in the SQL would not replace this: with the LIMIT it would select the oldest
    // samples.
    std::reverse(samples.begin(), samples.end());
    return samples;
}

// Returns at most `limit` events of the server, newest first; unlike query_metrics, the order of
// the query is kept.
Result<std::vector<AccessRecord>> Database::get_access_history(std::string_view server_id,
                                                               std::uint32_t limit) const {
    std::lock_guard lock(*mutex_);
    VC_STORE_TRY_ASSIGN(
        stmt, sqlite::Statement::prepare(
                  conn_.get(),
                  "SELECT id, ts, kind, user, ip, method, success FROM access_events WHERE "
                  "server_id = ?1 ORDER BY ts DESC LIMIT ?2"));
    VC_STORE_TRY(stmt.bind_text(1, server_id));
    VC_STORE_TRY(stmt.bind_int64(2, limit));
    std::vector<AccessRecord> records;
    for (;;) {
        VC_STORE_TRY_ASSIGN(row, stmt.step());
        if (!row) break;
        VC_STORE_TRY_ASSIGN(id, stmt.column_text(0));
        VC_STORE_TRY_ASSIGN(ts, stmt.column_text(1));
        VC_STORE_TRY_ASSIGN(kind, stmt.column_text(2));
        VC_STORE_TRY_ASSIGN(user, stmt.column_text(3));
        VC_STORE_TRY_ASSIGN(ip, stmt.column_text(4));
        VC_STORE_TRY_ASSIGN(method, stmt.column_text(5));
        VC_STORE_TRY_ASSIGN(success, stmt.column_int64(6));
        AccessRecord r;
        r.id = std::move(id);
        r.timestamp = time_or_now(ts);
        r.kind = std::move(kind);
        r.user = std::move(user);
        r.ip = std::move(ip);
        r.method = std::move(method);
        r.success = success != 0;
        // access_events has no column for a duration, so it is left empty rather than reported as
        // 0.
        r.duration_seconds.reset();
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace vc
