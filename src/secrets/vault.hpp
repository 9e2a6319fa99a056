#pragma once
// Process-wide secret storage under text key names: memory map, credential store, vault file.
#include <optional>
#include <string_view>

#include "secrets/secret_string.hpp"

namespace vc {

struct SecretsVault {
    static std::optional<SecretString> get_secret(std::string_view key);
    static bool has_secret(std::string_view key);
    static void store_secret(std::string_view key, const SecretString& secret);
    static void delete_secret(std::string_view key);

    // Test support: wipes and empties the memory map, so a test can see what a fresh
    // process would find.
    static void clear_memory_for_testing();
};

}  // namespace vc
