#include "ssh/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return data;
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

bool private_key_has_passphrase(const fs::path& path) {
    const auto data = read_file(path);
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

Result<void> write_public_file(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return make_error(os_error_text(errno));
    auto r = write_all(fd, text);
    if (::close(fd) != 0 && r.ok()) return make_error(os_error_text(errno));
    return r;
}

// The file is created 0600 before any secret byte is written, and never through an existing
// file or link.
Result<void> write_private_file(const fs::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return make_error("Key file already exists at " + quoted_path(path));
        return make_error(os_error_text(errno));
    }
    Result<void> r;
    if (::fchmod(fd, 0600) != 0) r = make_error(os_error_text(errno));
    if (r.ok()) r = write_all(fd, text);
    if (r.ok() && ::fsync(fd) != 0) r = make_error(os_error_text(errno));
    if (::close(fd) != 0 && r.ok()) r = make_error(os_error_text(errno));
    return r;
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
        if (!fs::exists(priv, ec)) continue;

        DiscoveredKey key{name, utf8::decode_lossy(priv.string()), "Unknown", "Private Key", false};
        if (const auto text = read_file(pub); text && utf8::is_valid(*text)) {
            if (auto parsed = libssh::parse_public_key_line(*text)) {
                auto type = libssh::key_type_name(parsed.get());
                auto fp = libssh::sha256_fingerprint(parsed.get());
                if (!type.empty() && fp) {
                    key.key_type = std::move(type);
                    key.fingerprint = std::move(*fp);
                }
            }
        }
        key.has_passphrase = private_key_has_passphrase(priv);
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
    if (auto r = ensure_ssh_dir(*dir); !r) return std::move(r).error();

    const fs::path priv = *dir / fs::path(std::string(name));
    const fs::path pub = *dir / fs::path(std::string(name) + ".pub");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(priv, ec))) {
        return make_error("Key file already exists at " + quoted_path(priv));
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
    if (auto r = write_public_file(pub, pub_text); !r) return std::move(r).error();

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
    auto written = write_private_file(priv, armour);
    wipe(armour);
    if (!written) return std::move(written).error();

    DiscoveredKey found{std::string(name), utf8::decode_lossy(priv.string()), key_type,
                        *fingerprint, encrypt};
    return std::pair{std::move(found), std::move(pub_text)};
}

}  // namespace vc
