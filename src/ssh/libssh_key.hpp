#pragma once
// Small owning wrappers and texts around libssh keys, shared by the key manager and the
// connection tester so both name and fingerprint keys exactly as OpenSSH does.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

namespace vc::libssh {

struct KeyDeleter {
    void operator()(ssh_key k) const noexcept { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// The algorithm name as OpenSSH writes it in public key lines ("ssh-ed25519",
// "ecdsa-sha2-nistp256", ...), or empty when libssh does not know the key.
std::string key_type_name(ssh_key key);

// "SHA256:" + unpadded Base64 of the SHA-256 of the public key blob, as `ssh-keygen -l`
// prints it; nothing when libssh cannot hash the key.
std::optional<std::string> sha256_fingerprint(ssh_key key);

// Parses one OpenSSH public key line ("{type} {base64} [comment]"). The type word must name
// the same algorithm as the key blob, as OpenSSH itself insists.
KeyPtr parse_public_key_line(std::string_view line);

}  // namespace vc::libssh
