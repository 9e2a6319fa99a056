#pragma once
// The store's files on disk as crashes and damage leave them, made with real SQLite: a store
// whose writing connection never closed (its journal copied while still open), frames of that
// journal found by its header, single bytes flipped, and the files kept aside beside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/records.hpp"
#include "store/db.hpp"

namespace vc::test {

std::string file_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::string& bytes);
// XORs the byte at `offset` of the file with 0x55.
void flip_byte(const std::filesystem::path& p, std::size_t offset);

// "{prefix}00", "{prefix}01", … : `count` ids that sort as they are numbered.
std::vector<std::string> numbered_ids(const std::string& prefix, int count);
// Runs `sql` on the file with plain SQLite, as another program would.
void run_sql(const std::filesystem::path& db_path, const std::string& sql);
// Another program's tables: a servers table of its own, with a row.
inline constexpr const char* kForeignTables =
    "CREATE TABLE servers (hostname TEXT, ip TEXT); INSERT INTO servers VALUES ('db1', "
    "'10.1.1.1');";

// A server named "Server {id}".
ServerConfig stored_server(const std::string& id);
// The ids of the store's servers in its order (by name, so by id).
std::vector<std::string> server_ids(const Database& db);
// The same for a copy of the files at `db_path` (its journal too, when there is one), opened
// with plain SQLite in `scratch`: what SQLite itself makes of them.
std::vector<std::string> server_ids_in_copy(const std::filesystem::path& db_path,
                                            const std::filesystem::path& scratch);

// data.db and data.db-wal as a run killed without closing the store leaves them: the servers
// `checkpointed` were saved and then taken into data.db by a checkpoint (after which SQLite
// begins the journal anew, over the old frames), the servers `in_journal` saved after that and
// held by the journal alone. Both files are copied while the store is still open.
void leave_store_in_journal(const std::filesystem::path& db_path,
                            const std::vector<std::string>& checkpointed,
                            const std::vector<std::string>& in_journal);

// The frames of a journal, as its header lays them out; numbered from 0.
struct JournalFrames {
    std::uint32_t page_size = 0;
    std::size_t count = 0;
    std::vector<bool> commit;   // per frame: whether it ends a transaction
    std::vector<bool> current;  // per frame: whether it carries the header's salts

    std::size_t offset(std::size_t frame) const { return 32 + frame * (24 + page_size); }
    // A byte inside the frame's page, away from its header.
    std::size_t page_byte(std::size_t frame) const { return offset(frame) + 24 + 200; }
};
JournalFrames journal_frames(const std::filesystem::path& wal_path);

// The files beside data.db in `dir` that a start kept aside and that hold something.
std::vector<std::filesystem::path> kept_aside(const std::filesystem::path& dir);

}  // namespace vc::test
