#pragma once
// The main local store: one SQLite connection to data.db behind a mutex. Opening it applies
// the connection settings, marks the file with the console's application id and brings it to
// schema version 2 (version 1 and the servers' os_type column). A file marked with another
// program's id is not opened.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.hpp"
#include "protocol/settings.hpp"
#include "store/sqlite.hpp"
#include "util/result.hpp"

namespace vc {

class Database {
public:
    // Opens (creating when missing) the file at `path` and migrates it.
    static Result<Database> open(std::string_view path);

    Database(Database&&) noexcept = default;
    Database& operator=(Database&&) noexcept = default;

    // Moves everything in the WAL into data.db and closes the connection, after the operation
    // in progress; every later operation fails. For the console's end: data.db then holds
    // everything on its own.
    Result<void> close();

    Result<std::vector<ServerConfig>> get_servers() const;
    Result<void> save_server(const ServerConfig& server) const;
    Result<void> delete_server(std::string_view id) const;

    Result<AppSettings> get_settings() const;
    Result<void> save_settings(const AppSettings& settings) const;

    Result<void> record_metric(std::string_view server_id, const LiveMetrics& metrics,
                               std::string_view resolution) const;
    // The newest `limit` samples of the server, oldest of them first.
    Result<std::vector<LiveMetrics>> query_metrics(std::string_view server_id,
                                                   std::uint32_t limit) const;
    // Newest first.
    Result<std::vector<AccessRecord>> get_access_history(std::string_view server_id,
                                                         std::uint32_t limit) const;

private:
    explicit Database(sqlite::Connection conn)
        : mutex_(std::make_unique<std::mutex>()), conn_(std::move(conn)) {}
    Result<void> init_connection();
    // Both with the mutex held.
    Result<bool> has_version(std::int64_t version) const;
    Result<void> record_version(std::int64_t version) const;

    // Held in its own allocation so the store can be moved into a shared handle after open.
    std::unique_ptr<std::mutex> mutex_;
    sqlite::Connection conn_;
};

// The version table, created before the migrations (it is not part of them).
extern const char* const kSchemaMigrationsTable;
// The script of migration 0001 (every table and index of schema version 1).
extern const char* const kMigration0001;
// The script of migration 0002: the servers' os_type column.
extern const char* const kMigration0002;

}  // namespace vc
