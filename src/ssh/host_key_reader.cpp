#include "ssh/host_key_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <libssh/libssh.h>

#include "ssh/libssh_key.hpp"

namespace vc {

namespace {

struct SessionDeleter {
    void operator()(ssh_session s) const noexcept {
        ssh_disconnect(s);
        ssh_free(s);
    }
};
using SessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionDeleter>;

std::string session_error(ssh_session s, std::string_view fallback) {
    const char* text = ssh_get_error(s);
    if (text == nullptr || *text == '\0') return std::string(fallback);
    return text;
}

bool same_socket(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// libssh closes a descriptor it was handed only on some error paths, never after a clean
// disconnect. The duplicate is closed here unless libssh already did; the number may have
// been reused by then, so it must still name our socket.
class HandedDescriptor {
public:
    HandedDescriptor(int original, int duplicate) : original_(original), duplicate_(duplicate) {}
    HandedDescriptor(const HandedDescriptor&) = delete;
    HandedDescriptor& operator=(const HandedDescriptor&) = delete;
    ~HandedDescriptor() {
        if (duplicate_ >= 0 && same_socket(original_, duplicate_)) ::close(duplicate_);
    }

private:
    int original_;
    int duplicate_;
};

// The fingerprint of the key of the same type that `file` lists for the host (libssh names
// only a matching entry).
std::string listed_fingerprint(const std::string& file, const std::string& host,
                               std::uint16_t port, ssh_key presented) {
    std::string name = host;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (port != 22) name = "[" + name + "]:" + std::to_string(port);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        ssh_knownhosts_entry* entry = nullptr;
        if (ssh_known_hosts_parse_line(name.c_str(), line.c_str(), &entry) != SSH_OK ||
            entry == nullptr) {
            continue;
        }
        std::string fp;
        if (entry->publickey != nullptr &&
            ssh_key_type(entry->publickey) == ssh_key_type(presented)) {
            fp = libssh::sha256_fingerprint(entry->publickey).value_or("");
        }
        ssh_knownhosts_entry_free(entry);
        if (!fp.empty()) return fp;
    }
    return {};
}

}  // namespace

Result<ServerHostKey> read_server_host_key(int fd, std::string_view address, std::uint16_t port,
                                           std::chrono::seconds limit, std::string* banner,
                                           const std::string& known_hosts) {
    // Declared before the session so that it is checked after the session is gone.
    std::optional<HandedDescriptor> handed_guard;
    SessionPtr session(ssh_new());
    if (!session) return make_error("Could not create an SSH session");
    ssh_session s = session.get();

    const std::string host(address);
    const unsigned int port_value = port;
    const long timeout = static_cast<long>(limit.count());
    const int verbosity = SSH_LOG_NOLOG;
    const int no = 0;
    // The user's ssh_config must not steer anything here, and nothing is recorded: the only
    // known-hosts file is the one handed in, and it is only read.
    if (ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PORT, &port_value) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK) {
        return make_error(session_error(s, "Could not configure the SSH session"));
    }

    // libssh works on a duplicate; the caller keeps its own descriptor.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return make_error("Could not hand the connection to libssh");
    handed_guard.emplace(fd, own);
    socket_t handed = own;
    if (ssh_options_set(s, SSH_OPTIONS_FD, &handed) != SSH_OK) {
        return make_error(session_error(s, "Could not hand the connection to libssh"));
    }

    const int connected = ssh_connect(s);
    if (banner != nullptr) {
        const char* seen = ssh_get_serverbanner(s);
        *banner = seen != nullptr ? seen : "";
    }
    if (connected != SSH_OK) return make_error(session_error(s, "SSH key exchange failed"));

    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr) {
        return make_error(session_error(s, "The server presented no host key"));
    }
    const libssh::KeyPtr key(raw);
    ServerHostKey out;
    out.key_type = libssh::key_type_name(key.get());
    auto fp = libssh::sha256_fingerprint(key.get());
    if (out.key_type.empty() || !fp) return make_error("The server's host key could not be read");
    out.fingerprint = std::move(*fp);
    char* blob = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &blob) != SSH_OK || blob == nullptr) {
        return make_error("The server's host key could not be read");
    }
    out.key_base64 = blob;
    ssh_string_free_char(blob);
    if (const char* seen = ssh_get_serverbanner(s)) out.banner = seen;

    switch (ssh_session_is_known_server(s)) {
        case SSH_KNOWN_HOSTS_OK:
            out.listing = ServerHostKey::Listing::Listed;
            break;
        case SSH_KNOWN_HOSTS_CHANGED:
            out.listing = ServerHostKey::Listing::Changed;
            out.listed_fingerprint = listed_fingerprint(known_hosts, host, port, key.get());
            break;
        default:
            // Unknown, no file, or only keys of other types: ssh will not take it either.
            break;
    }
    return out;
}

}  // namespace vc
