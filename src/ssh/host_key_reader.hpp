#pragma once
// Reads an SSH server's identification line and host key over an already connected TCP
// socket: key exchange only, no login, no ssh_config consulted.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vc {

struct ServerHostKey {
    std::string banner;       // the server's identification line, e.g. "SSH-2.0-OpenSSH_9.2p1"
    std::string key_type;     // OpenSSH name of the host key, e.g. "ssh-ed25519"
    std::string fingerprint;  // "SHA256:" + unpadded Base64, as `ssh-keygen -l` prints it
    std::string key_base64;   // the key blob as a known_hosts or authorized_keys line holds it

    // What the known-hosts file that was handed in says of this key for the host.
    enum class Listing { NotListed, Listed, Changed };
    Listing listing = Listing::NotListed;
    std::string listed_fingerprint;  // of the other key, when Changed
};

// Blocking: run it off the asynchronous runtime's workers. `fd` stays owned by the caller
// (libssh works on a duplicate), so the caller may shut the socket down to cut a wait short.
// `host` and `port` name the server for the known-hosts lookup only; no new connection is
// made. When given, `banner` receives the server's identification line whenever one was read,
// also when the key exchange failed after it (a server libssh cannot negotiate with may still
// suit `ssh`). `known_hosts` is only read, never written.
Result<ServerHostKey> read_server_host_key(int fd, std::string_view host, std::uint16_t port,
                                           std::chrono::seconds limit,
                                           std::string* banner = nullptr,
                                           const std::string& known_hosts = "/dev/null");

}  // namespace vc
