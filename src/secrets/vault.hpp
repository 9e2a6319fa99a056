#pragma once
// Process-wide secret storage under text key names: memory map, credential store, vault file.
//
// The vault file is written on every store and delete, so when it can be read it is the
// authority: a credential-store entry that disagrees with it (left behind by a write the
// store missed: no bus, locked, too slow) is corrected or removed when the name is looked up.
// Only when there is no readable file does the credential store answer on its own.
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secret_string.hpp"
#include "util/result.hpp"

namespace vc {

struct SecretsVault {
    static std::optional<SecretString> get_secret(std::string_view key);
    static bool has_secret(std::string_view key);
    // Fails when no lasting tier took the secret (it would be gone at the next start); the
    // memory map keeps it for this run either way. The error's cause says why the file was
    // not written ("vault.dat: No space left on device").
    static Result<void> store_secret(std::string_view key, const SecretString& secret);
    // Fails when the name is still in a readable vault file afterwards (it would come back).
    static Result<void> delete_secret(std::string_view key);

    // Test support: wipes and empties the memory map, so a test can see what a fresh
    // process would find.
    static void clear_memory_for_testing();
};

// A secret held in the memory map only, for as long as this object lives: nothing of it
// reaches the credential store or the file, so a crash leaves nothing behind.
class TemporarySecret {
public:
    TemporarySecret(std::string key, const SecretString& secret);
    ~TemporarySecret();
    TemporarySecret(const TemporarySecret&) = delete;
    TemporarySecret& operator=(const TemporarySecret&) = delete;

private:
    std::string key_;
};

}  // namespace vc
