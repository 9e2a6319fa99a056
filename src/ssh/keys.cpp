#include "ssh/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <libssh/libssh.h>

#include "ssh/libssh_key.hpp"
#include "util/utf8.hpp"

namespace vc {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int err) {
    return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// No key file is larger: an OpenSSH private RSA key of 16384 bits is about 13 KB.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// A file at a key's name as discovery may read it: only a regular file counts, a link only
// while it stays inside the SSH directory, and the open never blocks (a FIFO or a device at a
// key's name would hold the thread that answers every other command).
struct KeyFile {
    bool regular = false;             // a regular file stands there
    std::optional<std::string> text;  // its bytes, when it could be read whole
};

KeyFile read_key_file(const fs::path& dir, const fs::path& path) {
    KeyFile out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return out;
    fs::path target = path;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path real = fs::canonical(path, ec);
        const fs::path real_dir = fs::canonical(dir, ec);
        const fs::path inside = real.lexically_relative(real_dir);
        if (ec || inside.empty() || *inside.begin() == "..") return out;
        target = real;
    }
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A regular file that cannot be opened is still a key the user has.
        out.regular = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        return out;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return out;
    }
    out.regular = true;
    if (static_cast<std::uint64_t>(st.st_size) <= kMaxKeyFileBytes) {
        std::string data(kMaxKeyFileBytes + 1, '\0');
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) got = data.size();  // a read error: no text
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got <= kMaxKeyFileBytes) {
            data.resize(got);
            out.text = std::move(data);
        }
    }
    ::close(fd);
    return out;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes at most `limit` bytes of armoured Base64, skipping line breaks; stops at '=' or
// at anything that is not Base64.
std::string base64_prefix(std::string_view text, std::size_t limit) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (out.size() >= limit) break;
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        const int v = base64_value(c);
        if (v < 0) break;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// The OpenSSH private-key container names its cipher in clear right after its magic;
// "none" means unprotected. The Base64 armour hides the word "bcrypt" from a plain text
// search, so the header has to be decoded.
bool openssh_header_says_encrypted(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
    const auto begin = text.find(kBegin);
    if (begin == std::string_view::npos) return false;
    const auto body = text.substr(begin + kBegin.size());
    const std::string head = base64_prefix(body, 64);
    if (head.size() < kMagic.size() + 4 ||
        std::string_view(head).substr(0, kMagic.size()) != kMagic) {
        return false;
    }
    std::uint32_t len = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        len = (len << 8) | static_cast<unsigned char>(head[kMagic.size() + i]);
    }
    const std::size_t start = kMagic.size() + 4;
    if (len > head.size() - start) return true;  // a cipher name longer than "none"
    return std::string_view(head).substr(start, len) != "none";
}

bool private_key_has_passphrase(const std::optional<std::string>& data) {
    if (!data || !utf8::is_valid(*data)) return false;
    if (data->find("ENCRYPTED") != std::string::npos) return true;
    if (data->find("bcrypt") != std::string::npos) return true;
    return openssh_header_says_encrypted(*data);
}

// Quoted debugging form of a path: in double quotes, backslashes and quotes escaped.
std::string quoted_path(const fs::path& path) {
    std::string out = "\"";
    for (char c : utf8::decode_lossy(path.string())) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A generated key's name is joined to the SSH directory, so it must not be able to climb out
// of it or hide as a dot file.
bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

// Files in ~/.ssh that OpenSSH reads for its own purposes: a key written under one of these
// names (or its ".pub") would break every later ssh or grant a login.
bool is_openssh_own_name(std::string_view name) {
    for (std::string_view own : {"config", "authorized_keys", "authorized_keys2", "known_hosts",
                                 "known_hosts2", "environment", "rc", "allowed_signers"}) {
        if (name == own) return true;
    }
    return false;
}

// Creates the SSH directory (and missing parents); the directory itself is private to the
// user, as OpenSSH expects.
Result<void> ensure_ssh_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec)) return {};
    const auto parent = dir.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return make_error(os_error_text(ec.value()));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return make_error(os_error_text(errno));
    }
    if (::chmod(dir.c_str(), 0700) != 0) return make_error(os_error_text(errno));
    return {};
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(os_error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Every key file is created new (never written through an existing file or link), with its
// mode in place before any byte is written.
Result<int> create_new_file(const fs::path& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return make_error("Key file already exists at " + quoted_path(path));
        return make_error(os_error_text(errno));
    }
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return make_error(os_error_text(err));
    }
    return fd;
}

Result<void> write_and_close(int fd, std::string_view text) {
    Result<void> r = write_all(fd, text);
    if (r.ok() && ::fsync(fd) != 0) r = make_error(os_error_text(errno));
    if (::close(fd) != 0 && r.ok()) r = make_error(os_error_text(errno));
    return r;
}

// Both files, or neither: a pair that fails part-way leaves nothing behind.
Result<void> write_key_pair(const fs::path& priv, std::string_view priv_text, const fs::path& pub,
                            std::string_view pub_text) {
    auto priv_fd = create_new_file(priv, 0600);
    if (!priv_fd) return std::move(priv_fd).error();
    auto pub_fd = create_new_file(pub, 0644);
    if (!pub_fd) {
        ::close(*priv_fd);
        ::unlink(priv.c_str());
        return std::move(pub_fd).error();
    }
    auto written = write_and_close(*priv_fd, priv_text);
    auto pub_written = write_and_close(*pub_fd, pub_text);
    if (written && !pub_written) written = std::move(pub_written);
    if (!written) {
        ::unlink(priv.c_str());
        ::unlink(pub.c_str());
    }
    return written;
}

std::string_view trim(std::string_view s) {
    const auto ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// libssh puts the whole Base64 body on one line; OpenSSH writes 70-character lines.
std::string rewrap_armour(std::string_view armoured) {
    constexpr std::size_t kWidth = 70;
    std::string out;
    out.reserve(armoured.size() + armoured.size() / kWidth + 2);
    const auto first_end = armoured.find('\n');
    const auto last_begin = armoured.rfind("-----END ");
    if (first_end == std::string_view::npos || last_begin == std::string_view::npos ||
        last_begin <= first_end) {
        out.assign(armoured);
        return out;
    }
    out.append(armoured.substr(0, first_end + 1));
    std::size_t col = 0;
    for (char c : armoured.substr(first_end + 1, last_begin - first_end - 1)) {
        if (c == '\n' || c == '\r') continue;
        out.push_back(c);
        if (++col == kWidth) {
            out.push_back('\n');
            col = 0;
        }
    }
    if (col != 0) out.push_back('\n');
    out.append(trim(armoured.substr(last_begin)));
    out.push_back('\n');
    return out;
}

void wipe(std::string& s) {
    explicit_bzero(s.data(), s.size());
    s.clear();
}

struct CharDeleter {
    void operator()(char* p) const noexcept { ssh_string_free_char(p); }
};

}  // namespace

std::optional<fs::path> SshKeyManager::get_default_ssh_dir() {
    for (const char* var : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && utf8::is_valid(value)) return fs::path(value) / ".ssh";
    }
    return std::nullopt;
}

std::vector<DiscoveredKey> SshKeyManager::discover_keys() {
    std::vector<DiscoveredKey> keys;
    const auto dir = get_default_ssh_dir();
    std::error_code ec;
    if (!dir || !fs::exists(*dir, ec)) return keys;

    for (const char* name : {"id_ed25519", "id_rsa", "id_ecdsa", "id_dsa", "identity"}) {
        const fs::path priv = *dir / name;
        const fs::path pub = *dir / (std::string(name) + ".pub");
        const KeyFile priv_file = read_key_file(*dir, priv);
        if (!priv_file.regular) continue;

        DiscoveredKey key{name, utf8::decode_lossy(priv.string()), "Unknown", "Private Key", false};
        if (const auto text = read_key_file(*dir, pub).text; text && utf8::is_valid(*text)) {
            if (auto parsed = libssh::parse_public_key_line(*text)) {
                auto type = libssh::key_type_name(parsed.get());
                auto fp = libssh::sha256_fingerprint(parsed.get());
                if (!type.empty() && fp) {
                    key.key_type = std::move(type);
                    key.fingerprint = std::move(*fp);
                }
            }
        }
        key.has_passphrase = private_key_has_passphrase(priv_file.text);
        keys.push_back(std::move(key));
    }
    return keys;
}

Result<std::pair<DiscoveredKey, std::string>> SshKeyManager::generate_key_pair(
    std::string_view name, std::string_view comment, std::optional<std::string_view> passphrase) {
    const auto dir = get_default_ssh_dir();
    if (!dir) return make_error("Could not determine home directory");
    if (!is_plain_file_name(name)) {
        return make_error("Invalid key file name \"" + utf8::decode_lossy(name) +
                          "\": use a plain file name without directories or a leading dot");
    }
    if (is_openssh_own_name(name)) {
        return make_error("Invalid key file name \"" + std::string(name) +
                          "\": OpenSSH reads that file itself; choose another name");
    }
    // The comment ends the public key's one line: a line break in it would add a second key
    // line to whatever the user pastes into authorized_keys. A passphrase is cut at a NUL.
    if (utf8::has_control_character(comment)) {
        return make_error("Invalid key comment: line breaks and other control characters are not allowed");
    }
    if (passphrase && utf8::has_control_character(*passphrase)) {
        return make_error("Invalid passphrase: line breaks, NUL and other control characters are not allowed");
    }
    if (auto r = ensure_ssh_dir(*dir); !r) return std::move(r).error();

    const fs::path priv = *dir / fs::path(std::string(name));
    const fs::path pub = *dir / fs::path(std::string(name) + ".pub");
    for (const fs::path& path : {priv, pub}) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) {
            return make_error("Key file already exists at " + quoted_path(path));
        }
    }

    ssh_key raw = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK || raw == nullptr) {
        return make_error("Failed to generate an Ed25519 key");
    }
    const libssh::KeyPtr key(raw);
    const auto fingerprint = libssh::sha256_fingerprint(key.get());
    if (!fingerprint) return make_error("Failed to compute the key fingerprint");
    const std::string key_type = libssh::key_type_name(key.get());

    char* pub_b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &pub_b64) != SSH_OK || pub_b64 == nullptr) {
        return make_error("Failed to encode the public key");
    }
    const std::unique_ptr<char, CharDeleter> pub_owner(pub_b64);
    const std::string line(trim(key_type + " " + pub_b64));
    std::string pub_text = line + " " + std::string(comment) + "\n";

    const bool encrypt = passphrase.has_value() && !passphrase->empty();
    std::string pass = encrypt ? std::string(*passphrase) : std::string();
    char* priv_b64 = nullptr;
    const int rc = ssh_pki_export_privkey_base64(key.get(), encrypt ? pass.c_str() : nullptr,
                                                 nullptr, nullptr, &priv_b64);
    // The copies of the passphrase and of the armoured key do not outlive this call.
    wipe(pass);
    if (rc != SSH_OK || priv_b64 == nullptr) return make_error("Failed to encode the private key");
    const std::size_t armoured_size = std::strlen(priv_b64);
    std::string armour = rewrap_armour(std::string_view(priv_b64, armoured_size));
    explicit_bzero(priv_b64, armoured_size);
    ssh_string_free_char(priv_b64);
    auto written = write_key_pair(priv, armour, pub, pub_text);
    wipe(armour);
    if (!written) return std::move(written).error();

    DiscoveredKey found{std::string(name), utf8::decode_lossy(priv.string()), key_type,
                        *fingerprint, encrypt};
    return std::pair{std::move(found), std::move(pub_text)};
}

}  // namespace vc
