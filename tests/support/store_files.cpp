/*
 * Produces SQLite store files in chosen states and reads them back without going through the
 * store. A usual path saves servers with leave_store_in_journal, finds a frame's place with
 * journal_frames, damages it with flip_byte, then compares server_ids with server_ids_in_copy or
 * lists kept_aside. The helpers share no state beyond the files on disk. A failed ASSERT leaves
 * only the helper it is in, so the calling test runs on unless it checks for fatal failures.
 */
#include "support/store_files.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace vc::test {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, which journal_frames turns into zero
// frames.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

void flip_byte(const fs::path& p, std::size_t offset) {
    std::string bytes = file_bytes(p);
    ASSERT_LT(offset, bytes.size()) << p;
    // The mask is not zero, so the byte is sure to change (0x00 becomes 0x55), and a second flip
    // restores it.
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x55);
    write_bytes(p, bytes);
}

void run_sql(const fs::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "") << " in " << sql;
    sqlite3_free(err);
    sqlite3_close(db);
}

std::vector<std::string> numbered_ids(const std::string& prefix, int count) {
    std::vector<std::string> ids;
    // Two digits keep text order equal to number order for up to 100 ids: 7 gives "07", which
    // sorts before "12".
    for (int i = 0; i < count; ++i) ids.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i));
    return ids;
}

ServerConfig stored_server(const std::string& id) {
    ServerConfig s;
    s.id = id;
    s.name = "Server " + id;
    // Loopback, on a port nothing serves: a window that shows it probes it in vain, at once.
    s.host = "127.0.0.1";
    s.port = 1;
    s.username = "ops";
    return s;
}

std::vector<std::string> server_ids(const Database& db) {
    std::vector<std::string> ids;
    auto servers = db.get_servers();
    EXPECT_TRUE(servers.ok()) << servers.error().message;
    if (servers) {
        for (const auto& s : *servers) ids.push_back(s.id);
    }
    return ids;
}

std::vector<std::string> server_ids_in_copy(const fs::path& db_path, const fs::path& scratch) {
    fs::create_directories(scratch);
    const fs::path copy = scratch / "data.db";
    // A shared-memory index left by an earlier call describes another journal; without it SQLite
    // rebuilds the index from the copied one.
    fs::remove(copy.string() + "-shm");
    fs::copy_file(db_path, copy, fs::copy_options::overwrite_existing);
    if (fs::exists(db_path.string() + "-wal")) {
        fs::copy_file(db_path.string() + "-wal", copy.string() + "-wal",
                      fs::copy_options::overwrite_existing);
    } else {
        // A journal left in the scratch directory by an earlier call would otherwise be replayed
        // over the new copy.
        fs::remove(copy.string() + "-wal");
    }
    std::vector<std::string> ids;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open(copy.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT id FROM servers ORDER BY name", -1, &stmt, nullptr) ==
            SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
    } else {
        ADD_FAILURE() << "SQLite cannot read the copy: " << sqlite3_errmsg(db);
    }
    // The statement goes before its connection, since sqlite3_close refuses while one is open;
    // finalizing null does nothing.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ids;
}

void leave_store_in_journal(const fs::path& db_path, const std::vector<std::string>& checkpointed,
                            const std::vector<std::string>& in_journal) {
    const std::string wal_path = db_path.string() + "-wal";
    std::string db_bytes, wal_bytes;
    {
        auto db = Database::open(db_path.string());
        ASSERT_TRUE(db.ok()) << db.error().message;
        for (const auto& id : checkpointed) ASSERT_TRUE(db->save_server(stored_server(id)).ok());
        if (!checkpointed.empty()) {
            // From another connection, as SQLite's own automatic checkpoint would: the journal
            // stays, and the next write begins it anew with new salts.
            sqlite3* other = nullptr;
            ASSERT_EQ(sqlite3_open(db_path.c_str(), &other), SQLITE_OK);
            // A connection that has read nothing yet does not know the file is in WAL mode.
            EXPECT_EQ(sqlite3_exec(other, "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                                   nullptr),
                      SQLITE_OK);
            int log = 0;
            int done = 0;
            // `log` counts the frames in the journal and `done` those copied into the database.
            // Only when they match can the next write restart the journal from its beginning.
            EXPECT_EQ(
                sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done),
                SQLITE_OK);
            EXPECT_GT(log, 0);
            EXPECT_EQ(log, done) << "the checkpoint left frames behind";
            sqlite3_close(other);
        }
        for (const auto& id : in_journal) ASSERT_TRUE(db->save_server(stored_server(id)).ok());
        // Read before the scope ends: closing the last connection checkpoints the journal and
        // deletes it, so both files are put back afterwards.
        db_bytes = file_bytes(db_path);
        wal_bytes = file_bytes(wal_path);
    }
    ASSERT_GT(wal_bytes.size(), 32u);
    write_bytes(db_path, db_bytes);
    write_bytes(wal_path, wal_bytes);
    fs::remove(db_path.string() + "-shm");
}

namespace {

std::uint32_t big_endian(const std::string& b, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        // Going through unsigned char stops a byte such as 0x80 from being sign-extended over the
        // higher ones.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace

JournalFrames journal_frames(const fs::path& wal_path) {
    const std::string bytes = file_bytes(wal_path);
    JournalFrames frames;
    if (bytes.size() < 32) return frames;
    frames.page_size = big_endian(bytes, 8);
    // Each frame is a 24-byte header and one page. With 4096-byte pages, frames start at 32, 4152
    // and 8272; a tail too short for a whole frame is not counted.
    for (std::size_t at = 32; at + 24 + frames.page_size <= bytes.size();
         at += 24 + frames.page_size) {
        ++frames.count;
        // A commit frame holds the database's size in pages here, other frames zero.
        frames.commit.push_back(big_endian(bytes, at + 4) != 0);
        // Frames left from before a restart keep the old salts and so compare unequal. Checksums
        // are not examined.
        frames.current.push_back(bytes.compare(at + 8, 8, bytes, 16, 8) == 0);
    }
    return frames;
}

std::vector<fs::path> kept_aside(const fs::path& dir) {
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (name.starts_with("data.db.corrupt-") && !name.ends_with("-shm") &&
            fs::file_size(e.path()) > 0) {
            kept.push_back(e.path());
        }
    }
    // Directory iteration has no set order, so sorting makes the result repeatable.
    std::sort(kept.begin(), kept.end());
    return kept;
}

}  // namespace vc::test
