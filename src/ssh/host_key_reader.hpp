#pragma once
// Reads an SSH server's identification line and host key over an already connected TCP
// socket: key exchange only, no login, nothing of the user's OpenSSH setup consulted.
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
};

// Blocking: run it off the asynchronous runtime's workers. `fd` stays owned by the caller
// (libssh works on a duplicate), so the caller may shut the socket down to cut a wait short.
// `address` and `port` only label the session; no new connection is made. When given,
// `banner` receives the server's identification line whenever one was read, also when the key
// exchange failed after it (a server libssh cannot negotiate with may still suit `ssh`).
Result<ServerHostKey> read_server_host_key(int fd, std::string_view address, std::uint16_t port,
                                           std::chrono::seconds limit,
                                           std::string* banner = nullptr);

}  // namespace vc
