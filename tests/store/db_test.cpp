// The main store against real SQLite files.
#include "store/db.hpp"

#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostkeys/store.hpp"
#include "protocol/time.hpp"
#include "store/identity.hpp"
#include "store_test_util.hpp"

namespace vc {
namespace {

using store_test::TempDir;

// Direct access to the file, beside the store, to inspect and plant rows.
class RawDb {
public:
    // EXPECT is used here because the ASSERT macros return from the function, which a constructor
    // can't do. The five-second busy timeout makes this connection wait for a lock held by the
    // store instead of failing at once with SQLITE_BUSY.
    explicit RawDb(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
    }
    // Closing works because column() finalizes its statement before it returns; sqlite3_close
    // refuses while a statement is still open. A temporary RawDb is closed at the end of the full
    // expression that made it.
    ~RawDb() { sqlite3_close(db_); }

    // A failed ASSERT returns from exec() only. The calling test is marked as failed but goes on
    // with its next line.
    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "") << " in " << sql;
    }

    // Every row of the first column as text ("NULL" for a NULL).
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // SQLite converts integers to text here, which is why the tests compare counts and
            // versions with strings such as "2". The pointer is good only until the next step, so
            // the text is copied into the vector at once.
            const auto* t = sqlite3_column_text(stmt, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // First column of the first row. "<no row>" keeps an empty result apart from a NULL value,
    // which column() gives as "NULL", and from an empty text.
    std::string scalar(const std::string& sql) {
        auto rows = column(sql);
        return rows.empty() ? "<no row>" : rows.front();
    }

private:
    sqlite3* db_ = nullptr;
};

// Turns a time literal into a Timestamp. As it returns a value it can't use ASSERT, so a bad
// literal fails the test through EXPECT and a default Timestamp is handed back.
Timestamp at(std::string_view text) {
    auto t = parse_rfc3339(text);
    EXPECT_TRUE(t.ok()) << text;
    return t ? *t : Timestamp{};
}

// A server with the required fields filled in. The optional ones (key path, group, colour,
// os_type, last access) stay unset, so a test that needs one sets it itself.
ServerConfig server(std::string id, std::string name, bool pinned = false) {
    ServerConfig s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.host = "10.0.0.5";
    s.port = 2222;
    s.username = "ops";
    s.auth_type = AuthType::Password;
    s.pinned = pinned;
    s.created_at = at("2026-03-01T10:00:00.250Z");
    return s;
}

// A sample whose float values are exact in binary, so tests may compare them with EXPECT_EQ.
// Several figures are chosen to differ from what a query returns: swap reads back as 0, and the
// disk figures as fixed numbers.
LiveMetrics sample(std::string_view ts, std::uint64_t used = 512, std::uint64_t total = 2048) {
    LiveMetrics m;
    m.timestamp = at(ts);
    m.cpu_percent = 12.5F;
    m.ram_used_bytes = used;
    m.ram_total_bytes = total;
    m.ram_percent = 99.0F;  // never stored: read back is computed from the two byte counts
    m.swap_used_bytes = 7;
    m.swap_total_bytes = 8;
    m.disk_used_bytes = 1;
    m.disk_total_bytes = 2;
    m.disk_percent = 50.0F;
    m.net_rx_bytes_per_sec = 1000;
    m.net_tx_bytes_per_sec = 2000;
    m.load_avg_1m = 0.5F;
    m.load_avg_5m = 0.25F;
    m.load_avg_15m = 0.125F;
    m.process_count = 321;
    return m;
}

// Gives each test its own directory and an open store. The member order matters: path_ is built
// from dir_, so dir_ comes first, and db_ comes last so that it is destroyed before the directory
// object.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(path_);
        // A fatal failure in SetUp makes the framework skip the test body, so tests may use db()
        // without checking that the store opened.
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        db_.emplace(std::move(*opened));
    }

    // Needs db_ to hold a value. A test that resets db_ to close the store must not call this
    // afterwards.
    Database& db() { return *db_; }

    TempDir dir_;
    std::string path_ = dir_.file("data.db");
    std::optional<Database> db_;
};

// --- open and migration -------------------------------------------------------------------

TEST(DatabaseOpen, NewFileGetsTheWholeSchemaAndItsVersionRows) {
    TempDir dir;
    const auto path = dir.file("data.db");
    // The opened store is a temporary and is gone after this statement, so the checks below read
    // what was left in the file, not the state of a live connection.
    ASSERT_TRUE(Database::open(path).ok());

    RawDb raw(path);
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"access_events", "application_sessions", "cached_logs",
                                        "known_hosts", "schema_migrations", "security_events",
                                        "server_connections", "server_metrics", "servers",
                                        "settings", "terminal_sessions"}));
    // The filter leaves out the sqlite_autoindex entries that SQLite makes by itself for primary
    // keys and unique columns.
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"idx_access_events_server_ts", "idx_cached_logs_server_ts",
                                        "idx_security_events_server_ts",
                                        "idx_server_connections_server_ts",
                                        "idx_server_metrics_server_ts"}));
    EXPECT_EQ(raw.column("SELECT version FROM schema_migrations ORDER BY version"),
              (std::vector<std::string>{"1", "2"}));
    // cid counts from 0, so this lists everything from the fifteenth column on. os_type must come
    // last, after the columns that version 1 already had.
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('servers') WHERE cid >= 14"),
              (std::vector<std::string>{"last_accessed_at", "os_type"}));
    // WAL mode and the application id are kept in the file itself, so this second connection can
    // see what the store set.
    EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.scalar("PRAGMA application_id"), std::to_string(kStoreApplicationId));
    // No version is asked for, so either row may come back; both have to satisfy the checks. Times
    // are written with the offset "+00:00", not with "Z".
    const auto applied = raw.scalar("SELECT applied_at FROM schema_migrations");
    EXPECT_TRUE(parse_rfc3339(applied).ok()) << applied;
    EXPECT_TRUE(applied.ends_with("+00:00")) << applied;
}

TEST(DatabaseOpen, ReopeningKeepsTheVersionRowAndTheData) {
    TempDir dir;
    const auto path = dir.file("data.db");
    std::string applied;
    {
        // The inner scope destroys the first store before the file is opened again.
        auto db = Database::open(path);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->save_server(server("s1", "web")).ok());
        applied = RawDb(path).scalar("SELECT applied_at FROM schema_migrations WHERE version = 1");
    }
    auto again = Database::open(path);
    ASSERT_TRUE(again.ok()) << again.error().message;
    RawDb raw(path);
    // The same text as before the reopen shows that the version 1 row was neither replaced nor
    // given a new time.
    EXPECT_EQ(raw.column("SELECT applied_at FROM schema_migrations WHERE version = 1"),
              std::vector<std::string>{applied});
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM schema_migrations"), "2");
    auto servers = again->get_servers();
    ASSERT_TRUE(servers.ok());
    ASSERT_EQ(servers->size(), 1U);
}

TEST(DatabaseOpen, TablesWithoutVersionRowAreMigratedAgainWithoutError) {
    TempDir dir;
    const auto path = dir.file("data.db");
    {
        // Builds the version 1 tables by hand but records no version, so open() finds nothing to
        // say the migration has run and has to get through it with the tables already there.
        RawDb raw(path);
        raw.exec(kMigration0001);
        raw.exec("INSERT INTO settings (key, value_json) VALUES ('other', '1')");
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok()) << db.error().message << ": " << db.error().cause;
    RawDb raw(path);
    EXPECT_EQ(raw.column("SELECT version FROM schema_migrations ORDER BY version"),
              (std::vector<std::string>{"1", "2"}));
    // The planted row is still there, so the second run kept the existing settings table instead
    // of making a new one.
    EXPECT_EQ(raw.scalar("SELECT value_json FROM settings WHERE key = 'other'"), "1");
}

TEST(DatabaseOpen, FailedMigrationCarriesItsContextAndSqliteReason) {
    TempDir dir;
    const auto path = dir.file("data.db");
    // A table from elsewhere under one of our names, without the column our index needs.
    RawDb(path).exec("CREATE TABLE server_metrics (x INTEGER)");
    auto db = Database::open(path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message, "Failed to execute initial migration");
    // SQLite's own reason names the missing column, and it has to reach the caller in cause, apart
    // from the general message.
    EXPECT_NE(db.error().cause.find("server_id"), std::string::npos) << db.error().cause;
    // The version table exists but is empty: a failed migration must not be recorded, or a later
    // open would take it as done.
    EXPECT_EQ(RawDb(path).scalar("SELECT count(*) FROM schema_migrations"), "0");
}

TEST(DatabaseOpen, UnopenablePathsFail) {
    TempDir dir;
    // A directory exists at this path, but it can't be opened as a database file.
    auto on_directory = Database::open(dir.path().string());
    ASSERT_FALSE(on_directory.ok());
    EXPECT_FALSE(on_directory.error().message.empty());

    auto missing_parent = Database::open(dir.file("no/such/dir/data.db"));
    EXPECT_FALSE(missing_parent.ok());

    // The length argument keeps the NUL inside the string. Passed on as a plain C string, the path
    // would end at the NUL and name data.db, so the last check makes sure that no such file was
    // created.
    const std::string with_nul = dir.file("data.db") + std::string("\0x", 2);
    auto nul = Database::open(with_nul);
    ASSERT_FALSE(nul.ok());
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.db")));
}

// --- servers ------------------------------------------------------------------------------

TEST_F(DatabaseTest, ServerRoundTripKeepsEveryFieldAndStoresTimesWithOffset) {
    // The id would end the INSERT and drop the table if it were pasted into the SQL text. It comes
    // back unchanged only if it is handled as data.
    ServerConfig s = server("x'); DROP TABLE servers; --", "name with 'quote'");
    s.auth_type = AuthType::Agent;
    s.key_path = "~/.ssh/id_ed25519";
    s.group_name = "prod";
    s.color_tag = "#ff0000";
    s.os_type = "windows";
    // Nine fraction digits check that nothing is rounded on the way to the text column and back.
    s.created_at = at("2026-03-01T10:00:00.123456789Z");
    s.last_accessed_at = at("2026-03-02T00:00:01Z");
    ASSERT_TRUE(db().save_server(s).ok());

    auto servers = db().get_servers();
    ASSERT_TRUE(servers.ok()) << servers.error().message;
    ASSERT_EQ(servers->size(), 1U);
    EXPECT_EQ(servers->front(), s);

    RawDb raw(path_);
    // The fraction is written only when there is one: created_at keeps its nine digits, while the
    // whole second in last_accessed_at gets none.
    EXPECT_EQ(raw.scalar("SELECT created_at FROM servers"), "2026-03-01T10:00:00.123456789+00:00");
    EXPECT_EQ(raw.scalar("SELECT last_accessed_at FROM servers"), "2026-03-02T00:00:01+00:00");
    EXPECT_EQ(raw.scalar("SELECT auth_type || ' ' || pinned || ' ' || port FROM servers"),
              "agent 0 2222");
}

// The kind of system chosen in the wizard or the edit dialog lasts: across a reopen, through an
// update that changes it and one that clears it.
TEST_F(DatabaseTest, OsTypeLastsAcrossReopenAndUpdates) {
    ServerConfig s = server("w1", "win");
    s.os_type = "windows";
    ASSERT_TRUE(db().save_server(s).ok());
    // Closes the fixture's store, so the value read next comes from the file through a new
    // connection. From here on the test uses reopened, not db().
    db_.reset();
    auto reopened = Database::open(path_);
    ASSERT_TRUE(reopened.ok()) << reopened.error().message;
    auto servers = reopened->get_servers();
    ASSERT_TRUE(servers.ok()) << servers.error().message;
    ASSERT_EQ(servers->size(), 1U);
    EXPECT_EQ(servers->front().os_type, std::optional<std::string>("windows"));

    // The order matters: the empty value comes after "linux", so the second round shows that an
    // update writes the absence and doesn't leave the old text in place.
    for (const std::optional<std::string>& kind :
         {std::optional<std::string>("linux"), std::optional<std::string>()}) {
        s.os_type = kind;
        ASSERT_TRUE(reopened->save_server(s).ok());
        EXPECT_EQ(reopened->get_servers()->front().os_type, kind);
    }
}

// A store written before the column existed (schema version 1 only) gets it on open, and its
// servers read back as they always did: without an os_type.
TEST(DatabaseOpen, StoreOfVersionOneGetsTheColumnAndKeepsItsServers) {
    TempDir dir;
    const auto path = dir.file("data.db");
    {
        RawDb raw(path);
        raw.exec("PRAGMA journal_mode = WAL;");
        raw.exec(
            "CREATE TABLE schema_migrations ( version INTEGER PRIMARY KEY, applied_at TEXT "
            "NOT NULL );");
        raw.exec(kMigration0001);
        // With version 1 on record, open() has only version 2 left to run. The fixed date makes a
        // second run of version 1 visible below.
        raw.exec("INSERT INTO schema_migrations VALUES (1, '2025-01-01T00:00:00+00:00')");
        raw.exec(
            "INSERT INTO servers (id, name, host, port, username, auth_type, created_at) "
            "VALUES ('old', 'Old box', 'h', 22, 'u', 'password', "
            "'2025-01-01T00:00:00+00:00')");
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok()) << db.error().message << ": " << db.error().cause;
    auto servers = db->get_servers();
    ASSERT_TRUE(servers.ok()) << servers.error().message;
    ASSERT_EQ(servers->size(), 1U);
    EXPECT_EQ(servers->front().name, "Old box");
    EXPECT_FALSE(servers->front().os_type.has_value());
    RawDb raw(path);
    // The old date is unchanged, so version 1 was not recorded anew.
    EXPECT_EQ(raw.column("SELECT version || ' ' || applied_at FROM schema_migrations WHERE "
                         "version = 1"),
              std::vector<std::string>{"1 2025-01-01T00:00:00+00:00"});
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM schema_migrations WHERE version = 2"), "1");
    // Opening again runs nothing twice.
    db = Database::open(path);
    // The second store was opened while db still held the first one, which went away only with the
    // assignment.
    ASSERT_TRUE(db.ok()) << db.error().message << ": " << db.error().cause;
}

TEST_F(DatabaseTest, AbsentOptionalsAreStoredAsNull) {
    ASSERT_TRUE(db().save_server(server("s1", "web")).ok());
    RawDb raw(path_);
    // The single saved row is counted only if all four columns are really NULL; an empty text in
    // one of them would give "0".
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM servers WHERE key_path IS NULL AND group_name IS "
                         "NULL AND color_tag IS NULL AND last_accessed_at IS NULL"),
              "1");
    auto servers = db().get_servers();
    ASSERT_TRUE(servers.ok());
    EXPECT_FALSE(servers->front().key_path);
    EXPECT_FALSE(servers->front().last_accessed_at);
}

TEST_F(DatabaseTest, SavingAgainUpdatesEverythingButCreatedAt) {
    ServerConfig first = server("s1", "web");
    first.key_path = "/k1";
    ASSERT_TRUE(db().save_server(first).ok());
    // Fills two columns that the test never sets through save_server. They show whether saving
    // again updates the row in place: replacing the whole row would lose them.
    RawDb(path_).exec("UPDATE servers SET tags_json = '[\"t\"]', secret_ref = 'ref'");

    ServerConfig second = server("s1", "web-renamed", true);
    second.host = "example.org";
    second.port = 22;
    second.username = "root";
    second.auth_type = AuthType::PrivateKey;
    // The first save had a key path, so this checks that a value going absent clears the column.
    second.key_path.reset();
    second.color_tag = "blue";
    second.created_at = at("2030-01-01T00:00:00Z");
    second.last_accessed_at = at("2030-01-02T00:00:00Z");
    ASSERT_TRUE(db().save_server(second).ok());

    auto servers = db().get_servers();
    ASSERT_TRUE(servers.ok());
    ASSERT_EQ(servers->size(), 1U);
    ServerConfig expected = second;
    // The one exception: the date from the first save wins over the 2030 date passed with the
    // second.
    expected.created_at = first.created_at;
    EXPECT_EQ(servers->front(), expected);
    EXPECT_EQ(RawDb(path_).scalar("SELECT tags_json || secret_ref FROM servers"), "[\"t\"]ref");
}

TEST_F(DatabaseTest, PinnedFirstThenByteOrderOfName) {
    ASSERT_TRUE(db().save_server(server("1", "b", true)).ok());
    ASSERT_TRUE(db().save_server(server("2", "a")).ok());
    ASSERT_TRUE(db().save_server(server("3", "C")).ok());
    auto servers = db().get_servers();
    ASSERT_TRUE(servers.ok());
    std::vector<std::string> names;
    for (const auto& s : *servers) names.push_back(s.name);
    // "b" leads because it is pinned. Among the rest "C" (0x43) sorts before "a" (0x61), where an
    // order that ignores case would put "a" first.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "C", "a"}));
}

TEST_F(DatabaseTest, AuthTypeTextsReadBack) {
    // Only the exact lower-case texts are recognised. Every other text listed here, including a
    // different case and the empty one, reads as PrivateKey and is not an error.
    const std::vector<std::pair<std::string, AuthType>> cases = {
        {"agent", AuthType::Agent},
        {"password", AuthType::Password},
        {"private_key", AuthType::PrivateKey},
        {"Agent", AuthType::PrivateKey},
        {"PASSWORD", AuthType::PrivateKey},
        {"key", AuthType::PrivateKey},
        {"", AuthType::PrivateKey},
    };
    RawDb raw(path_);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The row id is the index into cases, so the check below finds its expected value whatever
        // order the list comes back in.
        raw.exec("INSERT INTO servers (id, name, host, username, auth_type, created_at) VALUES ('" +
                 std::to_string(i) + "', 'n" + std::to_string(i) + "', 'h', 'u', '" +
                 cases[i].first + "', '2026-01-01T00:00:00+00:00')");
    }
    auto servers = db().get_servers();
    ASSERT_TRUE(servers.ok()) << servers.error().message;
    ASSERT_EQ(servers->size(), cases.size());
    for (const auto& s : *servers) {
        const auto& c = cases[std::stoul(s.id)];
        EXPECT_EQ(s.auth_type, c.second) << "stored text '" << c.first << "'";
    }
}

TEST_F(DatabaseTest, StoredTimesWithOtherOffsetsOrBrokenTextReadSafely) {
    RawDb raw(path_);
    // Noon at +02:00 is 10:00 UTC, and half a second past noon at -01:00 is 13:00:00.5 UTC. Both
    // are compared in UTC below.
    raw.exec(
        "INSERT INTO servers (id, name, host, username, auth_type, created_at, "
        "last_accessed_at) VALUES ('a', 'a', 'h', 'u', 'agent', '2026-01-01T12:00:00+02:00', "
        "'2026-01-01T12:00:00.5-01:00')");
    raw.exec(
        "INSERT INTO servers (id, name, host, username, auth_type, created_at, "
        "last_accessed_at) VALUES ('b', 'b', 'h', 'u', 'agent', 'yesterday', 'never')");
    // The clock is read on both sides of the call, so a created_at filled in during the read must
    // lie between before and after.
    const Timestamp before = Timestamp::now();
    auto servers = db().get_servers();
    const Timestamp after = Timestamp::now();
    ASSERT_TRUE(servers.ok()) << servers.error().message;
    ASSERT_EQ(servers->size(), 2U);
    // Index 0 is row "a" and index 1 is row "b", as neither is pinned and the list is sorted by
    // name.
    EXPECT_EQ((*servers)[0].created_at, at("2026-01-01T10:00:00Z"));
    EXPECT_EQ((*servers)[0].last_accessed_at, at("2026-01-01T13:00:00.5Z"));
    // Unparsable: created_at is the time of the read, last_accessed_at absent.
    EXPECT_GE((*servers)[1].created_at, before);
    EXPECT_LE((*servers)[1].created_at, after);
    EXPECT_FALSE((*servers)[1].last_accessed_at);
}

TEST_F(DatabaseTest, ColumnThatDoesNotFitFailsTheWholeList) {
    ASSERT_TRUE(db().save_server(server("ok", "fine")).ok());
    // 65536 is one more than a 16-bit port can hold and -1 is below its range. 'yes' is not a
    // number, and the last one puts a blob where text is expected.
    const std::vector<std::string> faults = {
        "UPDATE servers SET port = 65536",
        "UPDATE servers SET port = -1",
        "UPDATE servers SET pinned = 'yes'",
        "UPDATE servers SET key_path = x'00ff'",
    };
    for (const auto& fault : faults) {
        RawDb raw(path_);
        // Outside a transaction a savepoint starts one, and releasing the outermost savepoint
        // commits it. The fault is therefore in the file before the store reads.
        raw.exec("SAVEPOINT f");
        raw.exec(fault);
        raw.exec("RELEASE f");
        auto servers = db().get_servers();
        EXPECT_FALSE(servers.ok()) << fault;
        // EXPECT doesn't stop the test, so error() is asked for only when there is one.
        if (!servers.ok()) {
            EXPECT_FALSE(servers.error().message.empty());
        }
        // Removes the damaged row and saves a good one, so that each fault is tried alone.
        raw.exec("DELETE FROM servers");
        ASSERT_TRUE(db().save_server(server("ok", "fine")).ok());
    }
}

TEST_F(DatabaseTest, DeleteServerCascadesButKeepsHostKeys) {
    ASSERT_TRUE(db().save_server(server("s1", "web")).ok());
    ASSERT_TRUE(db().save_server(server("s2", "db")).ok());
    ASSERT_TRUE(db().record_metric("s1", sample("2026-01-01T00:00:00Z"), "raw").ok());
    ASSERT_TRUE(db().record_metric("s2", sample("2026-01-01T00:00:00Z"), "raw").ok());
    RawDb raw(path_);
    raw.exec(
        "INSERT INTO access_events (id, server_id, ts, kind, user, ip, method) VALUES ('e1', "
        "'s1', '2026-01-01T00:00:00+00:00', 'sudo', 'root', 'tty1', 'ls')");
    // Host and port are those that server() gives to "s1", so the key must survive even though it
    // belongs to the address of the deleted server.
    raw.exec(
        "INSERT INTO known_hosts (host, port, key_type, fingerprint, first_seen, last_seen) "
        "VALUES ('10.0.0.5', 2222, 'ssh-ed25519', 'SHA256:x', 't', 't')");

    ASSERT_TRUE(db().delete_server("s1").ok());
    // Deleting an id that was never stored counts as success.
    ASSERT_TRUE(db().delete_server("never-saved").ok());

    EXPECT_EQ(raw.column("SELECT id FROM servers"), std::vector<std::string>{"s2"});
    // The metric of "s2" is the control: the cascade must take the rows of the deleted server and
    // no others.
    EXPECT_EQ(raw.column("SELECT server_id FROM server_metrics"), std::vector<std::string>{"s2"});
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM access_events"), "0");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM known_hosts"), "1");
}

// --- settings -----------------------------------------------------------------------------

TEST_F(DatabaseTest, SettingsDefaultWithoutWritingThenWhatWasSaved) {
    auto fresh = db().get_settings();
    ASSERT_TRUE(fresh.ok()) << fresh.error().message;
    EXPECT_EQ(*fresh, AppSettings::defaults());
    // Reading the defaults must not save them; the table is still empty after the call.
    EXPECT_EQ(RawDb(path_).scalar("SELECT count(*) FROM settings"), "0");

    AppSettings s;
    s.theme = "dark";
    s.terminal_scrollback = 100000;
    ASSERT_TRUE(db().save_settings(s).ok());
    // The second save changes one field and must overwrite the same row, which the count of 1
    // below confirms.
    s.density = "compact";
    ASSERT_TRUE(db().save_settings(s).ok());
    auto read = db().get_settings();
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, s);

    RawDb raw(path_);
    EXPECT_EQ(raw.column("SELECT value_json FROM settings WHERE key = 'app_settings'"),
              std::vector<std::string>{s.serialize()});
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM settings"), "1");
}

TEST_F(DatabaseTest, UnreadableSettingsRowIsAnErrorNotTheDefaults) {
    // This is well-formed JSON with a number where the theme text belongs, so it parses but
    // doesn't fit the settings type.
    RawDb(path_).exec(
        "INSERT INTO settings (key, value_json) VALUES ('app_settings', '{\"theme\":7}')");
    auto read = db().get_settings();
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().message.find("invalid type: integer `7`, expected a string"),
              std::string::npos)
        << read.error().message;
}

// A row written before a field existed, or with sizes the terminal cannot draw, reads with
// what it holds; the page's next save then keeps the stored theme and density.
TEST_F(DatabaseTest, AnOlderOrOutOfRangeSettingsRowReadsWithDefaultsAndBounds) {
    RawDb(path_).exec(
        "INSERT INTO settings (key, value_json) VALUES ('app_settings', "
        "'{\"theme\":\"dark\",\"density\":\"compact\",\"font_size\":13,"
        "\"reduce_motion\":false,\"prewarm_pinned_servers\":true,\"terminal_font\":\"Mono\","
        "\"terminal_font_size\":100000,\"terminal_scrollback\":4294967295,"
        "\"terminal_safety_mode\":true,\"metrics_refresh_interval_ms\":2000,"
        "\"metrics_retention_days\":30}')");
    auto read = db().get_settings();
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->theme, "dark");
    EXPECT_EQ(read->density, "compact");
    EXPECT_EQ(read->terminal_font, "Mono");
    // skip_launch_animation is the field left out of the planted JSON, so it takes its default
    // while the others keep their stored values.
    EXPECT_EQ(read->skip_launch_animation, AppSettings::defaults().skip_launch_animation);
    // Sizes beyond the bounds are brought down to the upper limit and don't cause an error: 100000
    // becomes 24, and a scrollback of 4294967295 becomes 100000.
    EXPECT_EQ(read->terminal_font_size, 24u);
    EXPECT_EQ(read->terminal_scrollback, 100000u);
}

// --- metrics ------------------------------------------------------------------------------

TEST_F(DatabaseTest, QueryMetricsReturnsNewestOldestFirstWithFixedDiskFigures) {
    ASSERT_TRUE(db().save_server(server("s1", "web")).ok());
    ASSERT_TRUE(db().save_server(server("s2", "db")).ok());
    // Recorded out of order: the order comes from the time text, not the insertion.
    for (const char* ts : {"2026-01-01T00:00:03Z", "2026-01-01T00:00:01Z", "2026-01-01T00:00:05Z",
                           "2026-01-01T00:00:02Z", "2026-01-01T00:00:04.5Z"}) {
        ASSERT_TRUE(db().record_metric("s1", sample(ts), "raw").ok());
    }
    // Newer than every sample of "s1", so it would show up in the result if the query did not
    // filter by server.
    ASSERT_TRUE(db().record_metric("s2", sample("2026-01-01T00:00:09Z"), "raw").ok());

    auto got = db().query_metrics("s1", 3);
    ASSERT_TRUE(got.ok()) << got.error().message;
    ASSERT_EQ(got->size(), 3U);
    // The limit picks the three newest (3, 4.5 and 5 seconds), which are then returned in
    // ascending order. The samples at 1 and 2 seconds are dropped.
    EXPECT_EQ((*got)[0].timestamp, at("2026-01-01T00:00:03Z"));
    EXPECT_EQ((*got)[1].timestamp, at("2026-01-01T00:00:04.5Z"));
    EXPECT_EQ((*got)[2].timestamp, at("2026-01-01T00:00:05Z"));
    for (const auto& m : *got) {
        EXPECT_EQ(m.cpu_percent, 12.5F);
        EXPECT_EQ(m.ram_used_bytes, 512U);
        EXPECT_EQ(m.ram_total_bytes, 2048U);
        // 512 of 2048 bytes is 25 percent, not the 99 that the sample carried.
        EXPECT_EQ(m.ram_percent, 25.0F);
        EXPECT_EQ(m.swap_used_bytes, 0U);
        EXPECT_EQ(m.swap_total_bytes, 0U);
        // The disk figures are the same for every stored sample, whatever was recorded: this one
        // went in with 1 of 2 bytes and 50 percent.
        EXPECT_EQ(m.disk_used_bytes, 65'942'126'592ULL);
        EXPECT_EQ(m.disk_total_bytes, 107'374'182'400ULL);
        EXPECT_EQ(m.disk_percent, 61.4F);
        EXPECT_EQ(m.net_rx_bytes_per_sec, 1000U);
        EXPECT_EQ(m.net_tx_bytes_per_sec, 2000U);
        EXPECT_EQ(m.load_avg_1m, 0.5F);
        EXPECT_EQ(m.load_avg_5m, 0.25F);
        EXPECT_EQ(m.load_avg_15m, 0.125F);
        EXPECT_EQ(m.process_count, 321U);
    }
    // A limit of 0 is valid and gives an empty list. So does an unknown server, although recording
    // a metric for one is an error.
    auto none = db().query_metrics("s1", 0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    auto unknown = db().query_metrics("nobody", 60);
    ASSERT_TRUE(unknown.ok());
    EXPECT_TRUE(unknown->empty());

    RawDb raw(path_);
    // The resolution is the text passed to record_metric, while the source is filled in by the
    // store.
    EXPECT_EQ(raw.column("SELECT ts || ' ' || resolution || ' ' || source FROM server_metrics "
                         "WHERE server_id = 's1' ORDER BY ts LIMIT 1"),
              std::vector<std::string>{"2026-01-01T00:00:01+00:00 raw ssh_collector"});
}

TEST_F(DatabaseTest, RamPercentIsZeroWithoutTotalAndLargeCountsRoundTrip) {
    ASSERT_TRUE(db().save_server(server("s1", "web")).ok());
    // A total of 0 would make the percentage a division by zero; the result has to be 0 instead.
    ASSERT_TRUE(db().record_metric("s1", sample("2026-01-01T00:00:00Z", 5, 0), "raw").ok());
    LiveMetrics big = sample("2026-01-01T00:00:01Z", 1ULL << 40, 1ULL << 41);
    big.net_rx_bytes_per_sec = 18'446'744'073'709'551'615ULL;  // above i64: wraps and back
    // The largest 32-bit value, and so the upper edge of what a query accepts for this field.
    big.process_count = 4'294'967'295U;
    // Stored under another resolution than the first sample, yet both come back below:
    // query_metrics doesn't filter by resolution.
    ASSERT_TRUE(db().record_metric("s1", big, "10s").ok());

    auto got = db().query_metrics("s1", 10);
    ASSERT_TRUE(got.ok()) << got.error().message;
    ASSERT_EQ(got->size(), 2U);
    EXPECT_EQ((*got)[0].ram_percent, 0.0F);
    EXPECT_EQ((*got)[1].ram_percent, 50.0F);
    EXPECT_EQ((*got)[1].net_rx_bytes_per_sec, big.net_rx_bytes_per_sec);
    EXPECT_EQ((*got)[1].process_count, big.process_count);
}

TEST_F(DatabaseTest, MetricForUnknownServerFailsAndStoresNothing) {
    auto r = db().record_metric("ghost", sample("2026-01-01T00:00:00Z"), "raw");
    ASSERT_FALSE(r.ok());
    // The refusal comes from SQLite's foreign key check, which is switched on per connection, so
    // this also shows that the store's own connection enforces it.
    EXPECT_NE(r.error().message.find("FOREIGN KEY"), std::string::npos) << r.error().message;
    EXPECT_EQ(RawDb(path_).scalar("SELECT count(*) FROM server_metrics"), "0");
}

TEST_F(DatabaseTest, StoredSampleOutsideFieldRangeFailsTheQuery) {
    ASSERT_TRUE(db().save_server(server("s1", "web")).ok());
    ASSERT_TRUE(db().record_metric("s1", sample("2026-01-01T00:00:00Z"), "raw").ok());
    // One more than the largest 32-bit value. The query must fail, because a cut-down number would
    // read as 0 processes.
    RawDb(path_).exec("UPDATE server_metrics SET proc_count = 4294967296");
    EXPECT_FALSE(db().query_metrics("s1", 5).ok());
}

// --- access history -----------------------------------------------------------------------

TEST_F(DatabaseTest, AccessHistoryIsNewestFirstAndEmptyOnAFreshFile) {
    // No server is saved yet, and the unknown id still gives an empty list and no error.
    auto fresh = db().get_access_history("s1", 50);
    ASSERT_TRUE(fresh.ok());
    EXPECT_TRUE(fresh->empty());

    ASSERT_TRUE(db().save_server(server("s1", "web")).ok());
    RawDb raw(path_);
    // The rows go in as old, new, mid, so insertion order can't pass for time order. With a limit
    // of 2 the result is new, then mid.
    raw.exec(
        "INSERT INTO access_events (id, server_id, ts, kind, user, ip, method, success) "
        "VALUES ('old', 's1', '2026-01-01T00:00:00+00:00', 'login_success', 'ops', "
        "'10.0.0.1', 'publickey', 1), ('new', 's1', '2026-01-02T00:00:00+00:00', "
        "'login_failed', 'root', '10.0.0.2', 'password', 0), ('mid', 's1', "
        "'2026-01-01T12:00:00+00:00', 'logout', 'ops', '10.0.0.1', 'x', 7)");
    auto got = db().get_access_history("s1", 2);
    ASSERT_TRUE(got.ok()) << got.error().message;
    ASSERT_EQ(got->size(), 2U);
    EXPECT_EQ((*got)[0], (AccessRecord{"new", at("2026-01-02T00:00:00Z"), "login_failed", "root",
                                       "10.0.0.2", "password", false, std::nullopt}));
    EXPECT_EQ((*got)[1].id, "mid");
    EXPECT_EQ((*got)[1].kind, "logout");
    // The stored 7 reads as true: a success value other than 0 counts as success.
    EXPECT_TRUE((*got)[1].success);
}

// --- two connections ----------------------------------------------------------------------

TEST(DatabaseConcurrency, MainStoreAndHostKeyStoreWriteAtOnceWithoutLosingAnything) {
    TempDir dir;
    const auto path = dir.file("data.db");
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok());
    auto hosts = KnownHostsStore::open(path);
    ASSERT_TRUE(hosts.ok()) << hosts.error().message;
    // The server has to exist before the threads start, or the foreign key check would refuse the
    // metrics.
    ASSERT_TRUE(db->save_server(server("s1", "web")).ok());

    constexpr int kWrites = 400;
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex failure_mutex;
    // Both threads report here and don't use test assertions. The lock makes counting and keeping
    // the first message one step, so first_failure is written once.
    auto note = [&](const Error& e) {
        std::lock_guard lock(failure_mutex);
        if (failures++ == 0) first_failure = e.message + " / " + e.cause;
    };
    std::thread metrics([&] {
        for (int i = 0; i < kWrites; ++i) {
            auto m = sample("2026-01-01T00:00:00Z");
            // Gives each sample its own second, from 0 to 399 after the start time.
            m.timestamp.seconds += i;
            if (auto r = db->record_metric("s1", m, "raw"); !r) note(r.error());
            // Every tenth write is followed by a read on the same connection, so reads are mixed
            // in while the other store writes.
            if (i % 10 == 0) {
                if (auto r = db->get_servers(); !r) note(r.error());
            }
        }
    });
    std::thread keys([&] {
        for (int i = 0; i < kWrites; ++i) {
            // A new host each round means 400 separate entries, so a lost write shows up in the
            // final count.
            const auto host = "host-" + std::to_string(i);
            if (auto r = hosts->trust_host_key(host, 22, "ssh-ed25519", "SHA256:" + host); !r) {
                note(r.error());
            }
            // Reads back what was just trusted, through the same store. The result is tested
            // first, since is_trusted() may be asked only of a successful one.
            if (auto r = hosts->verify_host_key(host, 22, "ssh-ed25519", "SHA256:" + host);
                !r || !r->is_trusted()) {
                note(r ? Error{"not trusted", ""} : r.error());
            }
        }
    });
    // Both threads must have ended before first_failure is read below without the lock.
    metrics.join();
    keys.join();
    EXPECT_EQ(failures.load(), 0) << first_failure;

    // The limit is far above the 400 samples written, so it can't hide a surplus or a loss.
    auto samples = db->query_metrics("s1", 100000);
    ASSERT_TRUE(samples.ok());
    EXPECT_EQ(samples->size(), static_cast<std::size_t>(kWrites));
    auto entries = hosts->list_known_hosts();
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(entries->size(), static_cast<std::size_t>(kWrites));
}

}  // namespace
}  // namespace vc
