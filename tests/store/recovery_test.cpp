// What the start makes of the store's files as crashes, damage and other programs leave them:
// journals written by real SQLite and then torn, damaged or left over from an earlier
// generation, databases of other programs, and stores written before the application id.
#include "store/recovery.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/identity.hpp"
#include "store/wal.hpp"
#include "store_test_util.hpp"
#include "support/store_files.hpp"

namespace vc {
namespace {

namespace fs = std::filesystem;
using store_test::TempDir;
using test::file_bytes;

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::int64_t application_id_of(const fs::path& db_path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto id = application_id(db);
    sqlite3_close(db);
    EXPECT_TRUE(id.ok());
    return id ? *id : -1;
}

// The commit frames of the journal's generation after `frame`: the transactions SQLite would
// drop with it (older frames beyond them were dropped by SQLite itself long ago).
std::size_t commits_after(const test::JournalFrames& frames, std::size_t frame) {
    std::size_t n = 0;
    for (std::size_t i = frame + 1; i < frames.count; ++i) {
        n += frames.commit[i] && frames.current[i] ? 1 : 0;
    }
    return n;
}

std::string frame_reason(const test::JournalFrames& frames, std::size_t damaged) {
    const std::size_t lost = commits_after(frames, damaged);
    return "The journal data.db-wal is damaged: frame " + std::to_string(damaged + 1) + " of " +
           std::to_string(frames.count) + " does not check, and " +
           (lost == 1 ? std::string("the change") : "the " + std::to_string(lost) + " changes") +
           " saved after it would be lost.";
}

struct JournalCase {
    const char* what;
    int checkpointed;  // servers taken into data.db before the journal began anew
    int in_journal;    // servers saved after that, in the journal alone
    // Damages the journal; the frame it damaged, or -1 when it only tore the tail.
    std::function<int(const fs::path& wal, const test::JournalFrames&)> damage;
};

// A damaged frame before committed ones is damage, and the pair is kept aside whole, with
// every server it held; a torn or stale tail is what a crash leaves, and opens without a word.
TEST(StoreRecovery, JournalFramesAreTakenAsSQLiteRecoversThemOrKeptAside) {
    const std::vector<JournalCase> cases = {
        {"a page of a frame in the middle", 0, 60,
         [](const fs::path& wal, const test::JournalFrames& f) {
             const std::size_t frame = f.count / 2;
             test::flip_byte(wal, f.page_byte(frame));
             return static_cast<int>(frame);
         }},
        {"the checksum of a frame in the middle", 0, 60,
         [](const fs::path& wal, const test::JournalFrames& f) {
             const std::size_t frame = f.count / 2;
             test::flip_byte(wal, f.offset(frame) + 16);
             return static_cast<int>(frame);
         }},
        {"a frame of a journal begun anew", 40, 3,
         [](const fs::path& wal, const test::JournalFrames& f) {
             test::flip_byte(wal, f.page_byte(1));
             return 1;
         }},
        {"the second half of the last frame never written", 0, 60,
         [](const fs::path& wal, const test::JournalFrames& f) {
             std::string bytes = file_bytes(wal);
             const std::size_t last = f.offset(f.count - 1);
             for (std::size_t i = last + 24 + f.page_size / 2; i < last + 24 + f.page_size; ++i) {
                 bytes[i] = '\0';
             }
             test::write_bytes(wal, bytes);
             return -1;
         }},
        {"the journal cut inside its last frame", 0, 60,
         [](const fs::path& wal, const test::JournalFrames& f) {
             fs::resize_file(wal, f.offset(f.count - 1) + 100);
             return -1;
         }},
        {"older frames beyond a journal begun anew", 40, 3,
         [](const fs::path&, const test::JournalFrames& f) {
             // The fixture is what it claims: committed frames of the earlier generation
             // stand after the current ones, and SQLite stops at the first of them.
             std::size_t stale_commits = 0;
             for (std::size_t i = 0; i < f.count; ++i) {
                 stale_commits += !f.current[i] && f.commit[i] ? 1 : 0;
             }
             EXPECT_GT(stale_commits, 10u);
             EXPECT_TRUE(f.current[0]);
             return -1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path db_path = dir.path() / "data.db";
        const fs::path wal = dir.path() / "data.db-wal";
        const auto before = test::numbered_ids("c", c.checkpointed);
        const auto after = test::numbered_ids("j", c.in_journal);
        test::leave_store_in_journal(db_path, before, after);
        const auto frames = test::journal_frames(wal);
        ASSERT_GT(frames.count, 6u);
        const int damaged = c.damage(wal, frames);
        const std::string db_before = file_bytes(db_path);
        const std::string wal_before = file_bytes(wal);
        // What SQLite alone keeps of the files.
        const auto sqlite_keeps = test::server_ids_in_copy(db_path, dir.path() / "sqlite");

        auto opened = open_store(db_path.string());
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        if (damaged < 0) {
            EXPECT_FALSE(opened->set_aside.has_value()) << opened->set_aside->reason;
            EXPECT_EQ(scan_wal(wal.string()).state, WalScan::State::Usable);
            // Everything committed before the torn write is there: all but the last server of
            // a torn journal, every one beside stale frames.
            auto expected = joined(before, after);
            if (c.checkpointed == 0) expected.pop_back();
            EXPECT_EQ(test::server_ids(opened->db), expected);
            EXPECT_EQ(test::kept_aside(dir.path()), std::vector<fs::path>{});
            continue;
        }
        ASSERT_TRUE(opened->set_aside.has_value());
        EXPECT_EQ(opened->set_aside->scope, SetAsideStore::Scope::Store);
        EXPECT_EQ(opened->set_aside->reason, frame_reason(frames, damaged));
        EXPECT_LT(sqlite_keeps.size(), before.size() + after.size()) << "SQLite loses nothing?";
        EXPECT_EQ(test::server_ids(opened->db), std::vector<std::string>{});

        // The pair is kept as it was, under the names SQLite opens together.
        const auto kept = test::kept_aside(dir.path());
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(opened->set_aside->kept, (std::vector<std::string>{kept[0], kept[1]}));
        EXPECT_EQ(kept[1].string(), kept[0].string() + "-wal");
        EXPECT_EQ(file_bytes(kept[0]), db_before);
        EXPECT_EQ(file_bytes(kept[1]), wal_before);
    }
}

// The mending of a kept journal, apart: flipping the byte back gives SQLite every server.
TEST(StoreRecovery, AJournalKeptForADamagedFrameHoldsEveryServer) {
    TempDir dir;
    const fs::path db_path = dir.path() / "data.db";
    const fs::path wal = dir.path() / "data.db-wal";
    const auto ids = test::numbered_ids("s", 60);
    test::leave_store_in_journal(db_path, {}, ids);
    const auto frames = test::journal_frames(wal);
    const std::size_t at = frames.page_byte(frames.count / 3);
    test::flip_byte(wal, at);

    auto opened = open_store(db_path.string());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    ASSERT_TRUE(opened->set_aside.has_value());
    const auto kept = test::kept_aside(dir.path());
    ASSERT_EQ(kept.size(), 2u);
    test::flip_byte(kept[1], at);
    EXPECT_EQ(test::server_ids_in_copy(kept[0], dir.path() / "mended"), ids);
}

// A journal whose header does not check holds nothing SQLite can use: it alone goes aside, and
// data.db opens with every server of its last checkpoint.
TEST(StoreRecovery, AJournalWithADamagedHeaderAloneIsKeptAside) {
    const struct {
        const char* what;
        std::size_t byte;
    } cases[] = {{"magic", 0}, {"format version", 5}, {"page size", 10}, {"checksum", 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path db_path = dir.path() / "data.db";
        const fs::path wal = dir.path() / "data.db-wal";
        const auto checkpointed = test::numbered_ids("c", 20);
        test::leave_store_in_journal(db_path, checkpointed, test::numbered_ids("j", 5));
        test::flip_byte(wal, c.byte);
        const std::string wal_before = file_bytes(wal);

        auto opened = open_store(db_path.string());
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        ASSERT_TRUE(opened->set_aside.has_value());
        EXPECT_EQ(opened->set_aside->scope, SetAsideStore::Scope::Journal);
        EXPECT_EQ(opened->set_aside->reason,
                  "The journal data.db-wal is damaged: its header does not check.");
        const auto kept = test::kept_aside(dir.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(kept[0].string().ends_with("-wal")) << kept[0];
        EXPECT_EQ(opened->set_aside->kept, std::vector<std::string>{kept[0]});
        EXPECT_EQ(file_bytes(kept[0]), wal_before);
        EXPECT_EQ(test::server_ids(opened->db), checkpointed);
        // And the store goes on from there.
        ASSERT_TRUE(opened->db.save_server(test::stored_server("new")).ok());
        EXPECT_EQ(test::server_ids(opened->db).size(), 21u);
    }
}

// The files of another program's database stay as they were, aside, and a new store begins;
// a file only the other program can have written is never opened as the store.
TEST(StoreRecovery, AnotherProgramsDatabaseIsKeptAsideUnchanged) {
    const std::string console_tables =
        std::string(kSchemaMigrationsTable) + kMigration0001 + kMigration0002;
    const std::string by_tables =
        "data.db was written by another program: its tables are not "
        "the console's.";
    const struct {
        const char* what;
        std::string sql;
        std::string reason;
    } cases[] = {
        {"other tables",
         "CREATE TABLE accounts (id INTEGER PRIMARY KEY, owner TEXT);"
         "INSERT INTO accounts (owner) VALUES ('ann');",
         by_tables},
        {"a servers table of its own", test::kForeignTables, by_tables},
        {"the console's tables and one more", console_tables + "CREATE TABLE notes (body TEXT);",
         by_tables},
        {"the console's tables and a view", console_tables + "CREATE VIEW v AS SELECT 1;",
         by_tables},
        {"another program's application id",
         console_tables + "PRAGMA application_id = 305419896;",  // 0x12345678
         "data.db was written by another program (its application id is 0x12345678)."},
        {"another program's journal",
         "PRAGMA journal_mode = WAL; CREATE TABLE servers (name TEXT); INSERT INTO servers "
         "VALUES ('x');",
         by_tables},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path db_path = dir.path() / "data.db";
        const fs::path wal = dir.path() / "data.db-wal";
        std::string wal_before;
        {
            // Held open while the files are copied, so a journal stays as the program left it.
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, c.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(db);
            wal_before = fs::exists(wal) ? file_bytes(wal) : "";
            const std::string db_bytes = file_bytes(db_path);
            sqlite3_close(db);
            test::write_bytes(db_path, db_bytes);
            if (!wal_before.empty()) test::write_bytes(wal, wal_before);
            fs::remove(db_path.string() + "-shm");
        }
        const std::string db_before = file_bytes(db_path);

        auto opened = open_store(db_path.string());
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        ASSERT_TRUE(opened->set_aside.has_value());
        EXPECT_EQ(opened->set_aside->scope, SetAsideStore::Scope::Store);
        EXPECT_EQ(opened->set_aside->reason, c.reason);
        const auto kept = test::kept_aside(dir.path());
        ASSERT_EQ(kept.size(), wal_before.empty() ? 1u : 2u);
        EXPECT_EQ(file_bytes(kept[0]), db_before);
        if (!wal_before.empty()) {
            EXPECT_EQ(file_bytes(kept[1]), wal_before);
        }
        EXPECT_EQ(test::server_ids(opened->db), std::vector<std::string>{});
        EXPECT_EQ(application_id_of(db_path), kStoreApplicationId);
    }

    // Opened directly, a file marked by another program is refused and left as it was.
    TempDir dir;
    const fs::path db_path = dir.path() / "data.db";
    test::run_sql(db_path, "PRAGMA application_id = 305419896; CREATE TABLE t (x);");
    const std::string before = file_bytes(db_path);
    auto db = Database::open(db_path.string());
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message, "The database belongs to another program");
    EXPECT_EQ(file_bytes(db_path), before);
}

// Stores the console wrote before it marked them keep opening with all their data, and are
// marked from then on.
TEST(StoreRecovery, StoresWrittenBeforeTheIdOpenWithTheirDataAndGetIt) {
    const std::string v1_row =
        "INSERT INTO servers (id, name, host, port, username, auth_type, created_at) VALUES "
        "('old', 'Old box', 'h', 22, 'u', 'password', '2025-01-01T00:00:00+00:00');";
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> ids;
    } cases[] = {
        {"schema version 2",
         [](const fs::path& p) {
             {
                 auto db = Database::open(p.string());
                 ASSERT_TRUE(db.ok());
                 ASSERT_TRUE(db->save_server(test::stored_server("a")).ok());
                 ASSERT_TRUE(db->close().ok());
             }
             test::run_sql(p, "PRAGMA application_id = 0;");
         },
         {"a"}},
        {"schema version 1",
         [&](const fs::path& p) {
             test::run_sql(p, std::string("PRAGMA journal_mode = WAL;") + kSchemaMigrationsTable +
                                  kMigration0001 +
                                  "INSERT INTO schema_migrations VALUES (1, "
                                  "'2025-01-01T00:00:00+00:00');" +
                                  v1_row);
         },
         {"old"}},
        {"a first migration that never got its version row",
         [&](const fs::path& p) { test::run_sql(p, std::string(kMigration0001) + v1_row); },
         {"old"}},
        {"an empty file", [](const fs::path& p) { test::write_bytes(p, ""); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path db_path = dir.path() / "data.db";
        c.make(db_path);
        auto opened = open_store(db_path.string());
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        EXPECT_FALSE(opened->set_aside.has_value()) << opened->set_aside->reason;
        EXPECT_EQ(test::server_ids(opened->db), c.ids);
        EXPECT_EQ(application_id_of(db_path), kStoreApplicationId);
        ASSERT_TRUE(opened->db.close().ok());
        // The next start finds its own store.
        auto again = open_store(db_path.string());
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_FALSE(again->set_aside.has_value());
        EXPECT_EQ(test::server_ids(again->db), c.ids);
    }
}

}  // namespace
}  // namespace vc
