/*
 * Keeps a map of named secrets in one scrambled JSON file and replaces that file as a whole on
 * each change. A read loads the bytes, unmasks them and parses them; a write encodes, masks, fills
 * a temporary file and renames it over the old one. Changes take the process mutex first and the
 * lock file second. Plain reads take neither, because the rename shows them either the old file or
 * the complete new one. A file that cannot be read is left in place, while one that cannot be
 * decoded is moved aside.
 */
#include "secrets/vault_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "protocol/json_writer.hpp"
#include "protocol/time.hpp"

namespace vc::vault_file {
namespace {

constexpr std::size_t kKeyLength = 31;
// sizeof counts the literal's closing NUL, hence the 1 taken off.
static_assert(sizeof(VC_DEFAULT_VAULT_KEY) - 1 == kKeyLength,
              "VC_VAULT_KEY must be 31 ASCII characters");

constexpr const char* kFileName = "vault.dat";

// What the temporary file of a write is called after the vault file's own name.
constexpr const char* kTempInfix = ".tmp-";

// Part of the file format: changing it makes every existing vault file unreadable.
constexpr unsigned kPositionMultiplier = 167;

// clear() alone would only set the length to 0 and leave the characters in the buffer, so they are
// zeroed first.
void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// Byte buffer that is zeroed before it is released.
struct WipedBytes {
    // Only the final buffer is zeroed. Growth by reallocation would free older copies unwiped, so
    // fill it after a reserve or with a single assign.
    std::vector<char> bytes;
    ~WipedBytes() {
        if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    }
};

bool printable_ascii(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// Fills `out` with the straight key/value pairs of one top-level object; every other value
// ends the parse.
class VaultSax final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Pairs land in the caller's map as they are parsed, so a failed parse can leave it half
    // filled. decode_json() therefore passes a local map.
    explicit VaultSax(SecretMap& out) : out_(out) {}
    ~VaultSax() override { wipe(key_); }

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    // Accepts the outermost object only: depth_ goes from 0 to 1 and the test holds, while a
    // nested object finds depth_ at 1 and ends the parse.
    bool start_object(std::size_t) override { return depth_++ == 0; }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool key(string_t& val) override {
        key_ = val;
        return true;
    }
    bool string(string_t& val) override {
        // Depth 0 means the whole document is a bare string, which has no key to store it under.
        if (depth_ != 1) return false;
        // When a name occurs twice, the later value replaces the earlier one.
        out_.insert_or_assign(key_, SecretString(val));
        wipe(val);  // the parser's own token buffer
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    SecretMap& out_;
    std::string key_;
    int depth_ = 0;
};

// Callers treat these differently: Missing and Loaded allow a write, Unreadable forbids one, and
// Undecodable requires moving the file aside first.
enum class ReadStatus { Missing, Loaded, Unreadable, Undecodable };

// With Unreadable, `why` (if given) gets the reason in a few words.
ReadStatus read_file(const std::filesystem::path& path, SecretMap& out,
                     std::string* why = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a path that does not exist counts as Missing. Other failures, such as denied
        // permission, may hide a file with secrets in it and must not lead to an overwrite.
        if (errno == ENOENT) return ReadStatus::Missing;
        if (why) *why = std::strerror(errno);
        return ReadStatus::Unreadable;
    }
    WipedBytes buf;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok && why) *why = "it is not a regular file";
    if (ok) {
        // Reserving the size up front keeps the inserts below from reallocating, unless the file
        // grows while it is read. The loop runs to end of file and does not rely on st_size.
        buf.bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                if (why) *why = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            buf.bytes.insert(buf.bytes.end(), chunk, chunk + n);
        }
        explicit_bzero(chunk, sizeof chunk);
    }
    ::close(fd);
    if (!ok) return ReadStatus::Unreadable;
    // An empty file is not valid JSON and would otherwise count as Undecodable; here it reads as a
    // vault with no entries, and `out` stays as the caller passed it.
    if (buf.bytes.empty()) return ReadStatus::Loaded;  // nothing in it that could be lost
    cipher_mask(buf.bytes.data(), buf.bytes.size(), scrambling_key());
    // Decoding into a local map leaves `out` untouched when the content turns out to be
    // undecodable.
    SecretMap map;
    if (!decode_json(buf.bytes.data(), buf.bytes.size(), map)) return ReadStatus::Undecodable;
    out = std::move(map);
    return ReadStatus::Loaded;
}

// write() may take fewer bytes than asked, so the loop moves on by what was taken. A return of 0
// counts as failure, since repeating it could loop forever.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the scrambled map to a fresh 0600 file beside `path` and renames it over `path`;
// 0 when done, else the errno of the step that failed (`path` then left as it was).
int write_file(const std::filesystem::path& path, const SecretMap& map) {
    SecretString json = encode_json(map);
    WipedBytes masked;
    masked.bytes.assign(json.data(), json.data() + json.size());
    // Wipes the plain JSON as soon as the copy exists; that copy is then masked in place.
    json.clear();
    cipher_mask(masked.bytes.data(), masked.bytes.size(), scrambling_key());

    // The temporary file sits in the same directory because rename() replaces atomically only
    // within one file system. mkostemp() overwrites the six X characters with a unique suffix.
    std::string tmp = path.string() + kTempInfix + "XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return errno;
    int failure = 0;
    // The data is synced before the rename, so that after a crash the vault name does not point at
    // contents that had not reached the disk.
    if (!write_all(fd, masked.bytes.data(), masked.bytes.size()) || ::fsync(fd) != 0) {
        // A write that returned 0 may leave errno at 0, and returning 0 would tell the caller the
        // write succeeded.
        failure = errno != 0 ? errno : EIO;
    }
    // A close error is recorded only when no earlier step failed, so the first cause is the one
    // reported.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(tmp.c_str());
        return failure;
    }
    // Syncing the directory makes the rename itself durable. Its outcome is not reported, because
    // the new file is already in place by then.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

// Moves an undecodable file out of the way without replacing anything already there; where it
// went, or nothing (errno then says why).
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& path) {
    std::string stamp;
    // Dashes and colons are dropped from the time text, which leaves a compact stamp for the file
    // name.
    for (char c : to_rfc3339_z(Timestamp::now())) {
        if (c != '-' && c != ':') stamp.push_back(c);
    }
    const std::string base = path.string() + ".corrupt-" + stamp;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE joins the existence check and the move in one step, so a file created
        // in between is not overwritten. A taken name gives EEXIST and the next one is tried: the
        // base name, then "-1" up to "-99".
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return std::filesystem::path(target);
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// Unset and non-UTF-8 values both give nothing, so vault_directory() moves on to its next
// variable. An empty value is still returned as an empty string.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    if (!g_utf8_validate(v, -1, nullptr)) return std::nullopt;
    return std::string(v);
}

// Serialises read-change-write inside the process; the flock covers other processes.
std::mutex& file_mutex() {
    // The mutex is not recursive, so code that runs while it is held, including the `change`
    // callback of update_disk_vault(), must not start another update.
    static std::mutex m;
    return m;
}

// Holds an exclusive flock for the life of the object and waits for other holders. The lock is on
// a separate file because each write replaces vault.dat by rename, and a lock on the old file
// would not stop someone opening the new one.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& lock_path)
        : fd_(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the flock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace

// The environment value counts only with exactly 31 printable ASCII characters. One of 30 is
// ignored without a message and the built-in key is used, so a file written under another key then
// fails to decode.
std::string scrambling_key() {
    if (const char* v = std::getenv("VC_VAULT_KEY")) {
        const std::string_view key(v);
        if (key.size() == kKeyLength && printable_ascii(key)) return std::string(key);
    }
    return VC_DEFAULT_VAULT_KEY;
}

// XOR undoes itself, so the same call masks and unmasks, provided the key is the same and the data
// starts at offset 0. At i = 33 the key index is 33 % 31 = 2 and the position byte is 33 * 167 =
// 5511, cut to its low eight bits, 135.
void cipher_mask(char* data, std::size_t size, std::string_view key) {
    if (key.empty()) return;
    for (std::size_t i = 0; i < size; ++i) {
        const auto position = static_cast<unsigned char>((i * kPositionMultiplier) & 0xffU);
        const auto k = static_cast<unsigned char>(key[i % key.size()]);
        data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ k ^ position);
    }
}

std::optional<std::filesystem::path> vault_directory() {
    auto home = env_text("HOME");
    if (!home) home = env_text("USERPROFILE");
    if (!home) return std::nullopt;
    // An empty value leaves a relative path, resolved against the working directory.
    return std::filesystem::path(*home) / ".tamsolv";
}

// Creates the directory as a side effect, unlike vault_directory(). Creation errors are not
// reported here; they surface when the file is opened or written.
std::optional<std::filesystem::path> vault_file_path() {
    const auto dir = vault_directory();
    if (!dir) return std::nullopt;
    std::error_code ec;
    if (!dir->parent_path().empty()) std::filesystem::create_directories(dir->parent_path(), ec);
    ::mkdir(dir->c_str(), 0700);
    // The directory is ours alone, also when it was made earlier with a wider mode.
    struct stat st {};
    // lstat() does not follow a symbolic link, so the mode is changed only on a real directory
    // that belongs to the effective user.
    if (::lstat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != 0700) {
        ::chmod(dir->c_str(), 0700);
    }
    return *dir / kFileName;
}

void remove_stale_temp_files() {
    const auto dir = vault_directory();
    if (!dir) return;
    const std::string prefix = std::string(kFileName) + kTempInfix;
    const auto stale = [&] {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
        }
        return found;
    };
    // This first look takes no lock, so the usual case with nothing to remove neither waits nor
    // creates a lock file. The list is built again under the locks, since a file seen here may
    // belong to a write still running.
    if (stale().empty()) return;
    // Under the locks of a write: a temporary file still there then belongs to no write in
    // progress, in this process or another.
    std::lock_guard guard(file_mutex());
    FileLock lock(*dir / "vault.dat.lock");
    for (const auto& path : stale()) {
        // It holds the secrets of its time, some perhaps deleted since: zeroed before it goes.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        // O_NOFOLLOW makes the open fail on a symbolic link; the link is then just unlinked and
        // its target is not written to.
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            const std::vector<char> zeros(static_cast<std::size_t>(st.st_size), '\0');
            if (write_all(fd, zeros.data(), zeros.size())) ::fsync(fd);
        }
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
}

std::optional<StartCheck> check_at_start() {
    const auto dir = vault_directory();
    if (!dir) return std::nullopt;
    // Nothing is created for a vault that is not there.
    const auto path = *dir / kFileName;
    struct stat st {};
    // Other lstat() errors go on to read_file(), which reports the reason.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    const std::string name = kFileName;
    // The locks keep a write or another move-aside from changing the file between reading it and
    // renaming it.
    std::lock_guard guard(file_mutex());
    FileLock lock(path.string() + ".lock");
    SecretMap map;
    std::string why;
    switch (read_file(path, map, &why)) {
        case ReadStatus::Missing:
        case ReadStatus::Loaded:
            return std::nullopt;
        case ReadStatus::Unreadable:
            return StartCheck{name + " cannot be read: " + why + ".", std::nullopt};
        case ReadStatus::Undecodable:
            break;
    }
    // Moving the file aside keeps its bytes for recovery and clears the name for the next write.
    // The path it went to is handed back in the result.
    auto kept = move_aside(path);
    if (!kept) {
        return StartCheck{name + " cannot be decoded, and it could not be moved aside: " +
                              std::strerror(errno) + ".",
                          std::nullopt};
    }
    return StartCheck{name +
                          " cannot be decoded: it is damaged, or it was written with "
                          "another scrambling key.",
                      std::move(kept)};
}

// An empty map means a readable vault without entries, while nullopt means no file could be used.
// SecretsVault relies on this to decide whether the credential store may answer alone.
std::optional<SecretMap> read_disk_vault() {
    const auto path = vault_file_path();
    if (!path) return std::nullopt;
    SecretMap map;
    if (read_file(*path, map) != ReadStatus::Loaded) return std::nullopt;
    return map;
}

Update update_disk_vault(const std::function<void(SecretMap&)>& change, std::string* why) {
    const auto path = vault_file_path();
    if (!path) {
        if (why) *why = "no home directory";
        return Update::NoReadableFile;
    }
    std::lock_guard guard(file_mutex());
    FileLock lock(path->string() + ".lock");
    SecretMap map;
    // Reading again under both locks bases the change on the latest file, so an update by another
    // process is not lost.
    const ReadStatus before = read_file(*path, map);
    switch (before) {
        case ReadStatus::Missing:
        case ReadStatus::Loaded:
            break;
        case ReadStatus::Unreadable:
            // Overwriting would drop secrets we could not read.
            if (why) *why = path->filename().string() + " cannot be read";
            return Update::NoReadableFile;
        case ReadStatus::Undecodable:
            if (!move_aside(*path).has_value()) {
                if (why) *why = path->filename().string() + " cannot be moved aside";
                return Update::NoReadableFile;
            }
            // With the damaged file out of the way, the change is applied to an empty map and
            // starts a new vault.
            break;
    }
    // The callback runs before the write, so what it recorded stands even if the write fails;
    // delete_secret() uses this to learn whether the name was in the file.
    change(map);
    const int failure = write_file(*path, map);
    if (failure == 0) return Update::Written;
    if (why) *why = path->filename().string() + ": " + std::strerror(failure);
    // After a failed write the old content remains only if it had been loaded. If the file was
    // missing or had been moved aside, no readable file is left.
    return before == ReadStatus::Loaded ? Update::OldFileStands : Update::NoReadableFile;
}

SecretString encode_json(const SecretMap& map) {
    // Reserve the worst case (every byte escaped as \u00XX) so the buffer never reallocates
    // and leaves unwiped copies of a secret behind.
    std::size_t bound = 2;
    // The 6 added per entry covers four quotes, a colon and a comma, and the initial 2 covers the
    // braces. A 3-byte name with a 5-byte secret gives 2 + 6 * 8 + 6 = 56.
    for (const auto& [name, secret] : map) bound += 6 * (name.size() + secret.size()) + 6;
    std::string out;
    out.reserve(bound);
    json::ObjectWriter o(out);
    for (const auto& [name, secret] : map) {
        o.key(name);
        json::write_string(out, secret.view());
    }
    o.end();
    SecretString result(out);
    wipe(out);
    return result;
}

// Tests a pair by a full round trip: it passes only if encoding and decoding give back the same
// name and the same bytes, so text that JSON would reject or alter is refused before it reaches
// the file.
bool encodable(std::string_view name, const SecretString& secret) {
    SecretMap one;
    one.emplace(std::string(name), secret);
    const SecretString json = encode_json(one);
    SecretMap back;
    return decode_json(json.data(), json.size(), back) && back.size() == 1 &&
           back.begin()->first == name && back.begin()->second.view() == secret.view();
}

// `out` is replaced only after the whole text has parsed. On failure it keeps its content, and the
// secrets gathered so far are wiped with the local map.
bool decode_json(const char* data, std::size_t size, SecretMap& out) {
    SecretMap map;
    VaultSax sax(map);
    if (!nlohmann::json::sax_parse(data, data + size, &sax)) return false;
    out = std::move(map);
    return true;
}

}  // namespace vc::vault_file
