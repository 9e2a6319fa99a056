#include "store/recovery.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <sqlite3.h>

#include "protocol/time.hpp"
#include "store/identity.hpp"
#include "store/wal.hpp"

namespace vc {
namespace {

constexpr std::size_t kDbHeaderSize = 100;

// A regular file's size; nothing when it is missing or not a regular file.
std::optional<off_t> file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_size;
}

template <std::size_t N>
bool read_head(const std::string& path, std::array<unsigned char, N>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::pread(fd, out.data(), N, 0);
    ::close(fd);
    return n == static_cast<ssize_t>(N);
}

// Reads the schema and the file's identity through a read-only connection: what SQLite says
// when the file is not a database or its first pages are damaged, or why it is another
// program's. Other failures (access, a lock) are left to the open that follows to report.
std::optional<std::string> database_unusable(const std::string& path, const std::string& name) {
    sqlite3* db = nullptr;
    std::optional<std::string> reason;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const int rc =
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
        const int primary = sqlite3_extended_errcode(db) & 0xff;
        if (rc != SQLITE_OK && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)) {
            reason = name + " cannot be read: " + sqlite3_errmsg(db) + ".";
        } else if (rc == SQLITE_OK) {
            auto foreign = foreign_store(db, name);
            if (foreign) reason = std::move(foreign).value();
        }
    }
    sqlite3_close(db);
    return reason;
}

std::string frame_damage(const std::string& journal, const WalScan& scan) {
    const bool one = scan.lost_commits == 1;
    return "The journal " + journal + " is damaged: frame " + std::to_string(scan.first_bad) +
           " of " + std::to_string(scan.frames) + " does not check, and " +
           (one ? std::string("the change")
                : "the " + std::to_string(scan.lost_commits) + " changes") +
           " saved after it would be lost.";
}

std::string name_of(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Moves the files of `path` with the given suffixes aside under one new base name; the files
// that hold something, as they are named now.
Result<std::vector<std::string>> move_aside(const std::string& path,
                                            std::initializer_list<const char*> suffixes) {
    std::string stamp;
    for (char c : to_rfc3339_z(Timestamp::now())) {
        if (c != '-' && c != ':') stamp.push_back(c);
    }
    std::string base = path + ".corrupt-" + stamp;
    for (int attempt = 1; exists(base) || exists(base + "-wal") || exists(base + "-shm");
         ++attempt) {
        base = path + ".corrupt-" + stamp + "-" + std::to_string(attempt);
    }
    // The journal first: a database left without its journal loses nothing, a journal left
    // beside a fresh empty database is deleted by SQLite.
    std::vector<std::string> kept;
    for (const char* suffix : suffixes) {
        const std::string from = path + suffix;
        const std::string to = base + suffix;
        if (!exists(from)) continue;
        // The index and empty files hold nothing of the user's: moved, not named.
        const bool named = std::string_view(suffix) != "-shm" && file_size(from).value_or(0) > 0;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            return make_error("Failed to keep the unreadable store aside",
                              name_of(from) + ": " + std::strerror(errno));
        }
        if (named) kept.insert(kept.begin(), to);
    }
    return kept;
}

}  // namespace

std::optional<UnusableStore> unusable_store(const std::string& path) {
    using Scope = SetAsideStore::Scope;
    const std::string name = name_of(path);
    const std::string journal = name + "-wal";
    const auto db_size = file_size(path);
    const auto wal_size = file_size(path + "-wal");
    const bool has_db = db_size && *db_size > 0;
    if (has_db) {
        std::array<unsigned char, kDbHeaderSize> head{};
        static constexpr char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
        if (!read_head(path, head) || std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) {
            return UnusableStore{Scope::Store, name + " is not an SQLite database."};
        }
    }
    bool journal_header_damaged = false;
    if (wal_size && *wal_size > 0) {
        if (!has_db) {
            return UnusableStore{Scope::Store,
                                 "The journal " + journal + " has no database beside it."};
        }
        const WalScan scan = scan_wal(path + "-wal");
        if (scan.state == WalScan::State::FrameDamaged) {
            return UnusableStore{Scope::Store, frame_damage(journal, scan)};
        }
        journal_header_damaged = scan.state == WalScan::State::HeaderDamaged;
    }
    // With a journal SQLite ignores, this reads data.db as it is: what the start goes on with.
    if (has_db) {
        if (auto reason = database_unusable(path, name)) {
            return UnusableStore{Scope::Store, std::move(*reason)};
        }
    }
    if (journal_header_damaged) {
        return UnusableStore{Scope::Journal,
                             "The journal " + journal + " is damaged: its header does not check."};
    }
    return std::nullopt;
}

Result<OpenedStore> open_store(const std::string& path) {
    std::optional<SetAsideStore> set_aside;
    if (auto unusable = unusable_store(path)) {
        const bool whole = unusable->scope == SetAsideStore::Scope::Store;
        auto kept =
            whole ? move_aside(path, {"-wal", "-shm", ""}) : move_aside(path, {"-wal", "-shm"});
        if (!kept) return std::move(kept).error();
        set_aside =
            SetAsideStore{unusable->scope, std::move(unusable->reason), std::move(kept).value()};
        if (whole) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                  S_IRUSR | S_IWUSR);
            if (fd >= 0) ::close(fd);
        }
    }
    auto db = Database::open(path);
    if (!db) return std::move(db).error();
    return OpenedStore{std::move(db).value(), std::move(set_aside)};
}

}  // namespace vc
