/*
 * Declares commands that return their answer directly, with no coroutine to await; only the access
 * history takes the app state, for its database.
 */
#pragma once
// Key, safety, access history and audit commands: synchronous, local.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "secrets/secret_string.hpp"

namespace vc::commands {

Answer discover_ssh_keys();
// Answers a two-element JSON array, or the key manager's error message.
Answer generate_ssh_key(std::string_view filename, std::string_view comment,
                        const std::optional<SecretString>& passphrase);
Answer check_terminal_safety(std::string_view command);
Answer get_access_history(const AppState& state, std::string_view server_id, std::uint32_t limit);
Answer get_security_audit(std::string_view server_id);

}  // namespace vc::commands
