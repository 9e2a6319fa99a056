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

namespace vc {
namespace {

constexpr std::size_t kDbHeaderSize = 100;
constexpr std::size_t kWalHeaderSize = 32;
constexpr std::uint32_t kWalMagic = 0x377f0682;
constexpr std::uint32_t kWalVersion = 3007000;

std::uint32_t big_endian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint32_t little_endian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[0]);
}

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

// The checks SQLite makes before it uses a journal at all: magic, format version, page size
// and the checksum over the first 24 bytes (in the byte order the magic's low bit names).
bool wal_header_checks(const std::array<unsigned char, kWalHeaderSize>& h) {
    const std::uint32_t magic = big_endian(h.data());
    if ((magic & ~1U) != kWalMagic || big_endian(h.data() + 4) != kWalVersion) return false;
    const std::uint32_t page = big_endian(h.data() + 8);
    if (page < 512 || page > 65536 || (page & (page - 1)) != 0) return false;
    const bool big = (magic & 1U) != 0;
    std::uint32_t s0 = 0;
    std::uint32_t s1 = 0;
    for (std::size_t i = 0; i < 24; i += 8) {
        const unsigned char* p = h.data() + i;
        s0 += (big ? big_endian(p) : little_endian(p)) + s1;
        s1 += (big ? big_endian(p + 4) : little_endian(p + 4)) + s0;
    }
    return s0 == big_endian(h.data() + 24) && s1 == big_endian(h.data() + 28);
}

// Reads the schema through a read-only connection: what SQLite says when the file is not a
// database or its first pages are damaged. Other failures (access, a lock) are left to the
// open that follows to report.
std::optional<std::string> schema_unreadable(const std::string& path) {
    sqlite3* db = nullptr;
    std::optional<std::string> reason;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const int rc =
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
        const int primary = sqlite3_extended_errcode(db) & 0xff;
        if (rc != SQLITE_OK && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)) {
            reason = sqlite3_errmsg(db);
        }
    }
    sqlite3_close(db);
    return reason;
}

std::string name_of(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

Result<std::vector<std::string>> move_aside(const std::string& path) {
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
    for (const char* suffix : {"-wal", "-shm", ""}) {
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

std::optional<std::string> unusable_store(const std::string& path) {
    const auto db_size = file_size(path);
    const auto wal_size = file_size(path + "-wal");
    const bool has_db = db_size && *db_size > 0;
    if (has_db) {
        std::array<unsigned char, kDbHeaderSize> head{};
        static constexpr char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
        if (!read_head(path, head) || std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) {
            return name_of(path) + " is not an SQLite database.";
        }
    }
    if (wal_size && *wal_size > 0) {
        if (!has_db) {
            return "The journal " + name_of(path) + "-wal has no database beside it.";
        }
        // A shorter journal holds no transaction, so nothing in it can be lost.
        std::array<unsigned char, kWalHeaderSize> head{};
        if (*wal_size >= static_cast<off_t>(kWalHeaderSize) &&
            (!read_head(path + "-wal", head) || !wal_header_checks(head))) {
            return "The journal " + name_of(path) + "-wal is damaged: its header does not check.";
        }
    }
    if (has_db) {
        if (auto reason = schema_unreadable(path)) {
            return name_of(path) + " cannot be read: " + *reason + ".";
        }
    }
    return std::nullopt;
}

Result<OpenedStore> open_store(const std::string& path) {
    std::optional<SetAsideStore> set_aside;
    if (auto reason = unusable_store(path)) {
        auto kept = move_aside(path);
        if (!kept) return std::move(kept).error();
        set_aside = SetAsideStore{std::move(*reason), std::move(kept).value()};
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              S_IRUSR | S_IWUSR);
        if (fd >= 0) ::close(fd);
    }
    auto db = Database::open(path);
    if (!db) return std::move(db).error();
    return OpenedStore{std::move(db).value(), std::move(set_aside)};
}

}  // namespace vc
