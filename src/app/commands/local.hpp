/*
 * Declares commands that answer directly from the database, the secrets vault, the known hosts or
 * the terminal manager. Most pass a store's result or error straight on; saving a server and
 * trusting a key check their input first.
 */
#pragma once
// Synchronous commands over local state: the server list, settings, secrets, host keys, the
// terminal size, the metrics history and the log source names.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"
#include "protocol/settings.hpp"
#include "secrets/secret_string.hpp"

namespace vc::commands {

Answer get_servers(const AppState& state);
Answer save_server(const AppState& state, const ServerConfig& server);
// Both secrets are tried even if the first fails: id "a1" drops server_a1_pwd, then
// server_a1_passphrase.
Answer delete_server(const AppState& state, std::string_view id);
Answer get_app_settings(const AppState& state);
Answer update_app_settings(const AppState& state, const AppSettings& settings);
Answer store_secret(std::string_view key_ref, const SecretString& secret);
Answer has_secret(std::string_view key_ref);
Answer delete_secret(std::string_view key_ref);
Answer list_known_hosts(const AppState& state);
// A different fingerprint kept for the same host and port is refused until remove_known_host drops
// it; an equal one goes through.
Answer trust_host_key(std::string_view host, std::uint16_t port, std::string_view key_type,
                      std::string_view fingerprint, const KnownHostsStore& store);
Answer remove_known_host(const AppState& state, std::string_view host, std::uint16_t port);
Answer resize_pty_session(const AppState& state, std::string_view tab_id, std::uint16_t cols,
                          std::uint16_t rows);
Answer query_metrics_history(const AppState& state, std::string_view server_id,
                             std::uint32_t limit);
Answer get_log_sources();

}  // namespace vc::commands
