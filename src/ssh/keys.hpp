#pragma once
// The user's SSH key files: finding the usual private keys in ~/.ssh and making new Ed25519
// pairs there. Stateless; every call looks at the directory afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/records.hpp"
#include "util/result.hpp"

namespace vc {

struct SshKeyManager {
    // $HOME (else $USERPROFILE) joined with ".ssh"; nothing when neither is set to valid text.
    static std::optional<std::filesystem::path> get_default_ssh_dir();

    // The keys among id_ed25519, id_rsa, id_ecdsa, id_dsa and identity, in that order: regular
    // files only (a link only while it stays inside the directory), opened without blocking and
    // read no further than a key can be long, so a directory or FIFO at a key's name is passed
    // over at once.
    static std::vector<DiscoveredKey> discover_keys();

    // Creates {dir}/{name} (OpenSSH private-key format, 0600) and {dir}/{name}.pub, both new,
    // and yields the new key with the text of its public key file. Refused, with nothing
    // written: a name that is no plain file name or one OpenSSH reads itself (config,
    // authorized_keys, known_hosts, ...), either file already there (a link included), a
    // comment or passphrase with control characters. A failure part-way removes both files.
    static Result<std::pair<DiscoveredKey, std::string>> generate_key_pair(
        std::string_view name, std::string_view comment,
        std::optional<std::string_view> passphrase);
};

}  // namespace vc
