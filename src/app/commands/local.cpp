#include "app/commands/local.hpp"

#include <cstring>
#include <string>

#include "collector/logs.hpp"
#include "secrets/secret_string.hpp"
#include "secrets/vault.hpp"
#include "ssh/host_address.hpp"
#include "util/utf8.hpp"

namespace vc::commands {

Answer get_servers(const AppState& state) {
    return answer_of(state.db->get_servers());
}

Answer save_server(const AppState& state, const ServerConfig& server) {
    // Host and user name reach terminals (the console's banner, ssh's own messages) and the
    // ssh command line as they are: an escape sequence in them could redraw the screen.
    if (utf8::has_control_character(server.host)) {
        return make_error("Invalid host: control characters are not allowed");
    }
    if (utf8::has_control_character(server.username)) {
        return make_error("Invalid username: control characters are not allowed");
    }
    // The name is drawn in the sidebar, the palette and the window title.
    if (utf8::has_control_character(server.name)) {
        return make_error("Invalid name: control characters are not allowed");
    }
    if (utf8::has_invisible_character(server.host)) {
        return make_error(
            "Invalid host: invisible or direction-changing characters are not allowed");
    }
    if (server.port == 0) return make_error("Invalid port: use a port from 1 to 65535");
    return answer_of(state.db->save_server(server));
}

Answer delete_server(const AppState& state, std::string_view id) {
    if (auto deleted = state.db->delete_server(id); !deleted) return answer_of(std::move(deleted));
    // The secrets go with the record, after it: a record that could not be deleted keeps the
    // secrets it logs in with.
    const std::string prefix = "server_" + std::string(id);
    auto password = SecretsVault::delete_secret(prefix + "_pwd");
    auto passphrase = SecretsVault::delete_secret(prefix + "_passphrase");
    return answer_of(!password ? std::move(password) : std::move(passphrase));
}

Answer get_app_settings(const AppState& state) {
    return answer_of(state.db->get_settings());
}

Answer update_app_settings(const AppState& state, const AppSettings& settings) {
    return answer_of(state.db->save_settings(settings));
}

Answer store_secret(std::string_view key_ref, const SecretString& secret) {
    return answer_of(SecretsVault::store_secret(key_ref, secret));
}

Answer has_secret(std::string_view key_ref) {
    return answer_value(SecretsVault::has_secret(key_ref));
}

Answer delete_secret(std::string_view key_ref) {
    return answer_of(SecretsVault::delete_secret(key_ref));
}

Answer list_known_hosts(const AppState& state) {
    return answer_of(state.known_hosts_store->list_known_hosts());
}

Answer trust_host_key(std::string_view host, std::uint16_t port, std::string_view key_type,
                      std::string_view fingerprint, const KnownHostsStore& store) {
    // Kept under the address the connection test and ssh use, brackets or not.
    const std::string bare = bare_host(host);
    // A host that a known_hosts line cannot name exactly would have its key count for others.
    if (store.ssh_file() && !KnownHostsFile::is_plain_host(bare)) {
        return make_error("Invalid SSH host.");
    }
    // A key that changed is never trusted over the old one: the old one goes first, on purpose.
    auto existing = store.find_known_host(bare, port);
    if (!existing) return make_error(std::move(existing).error().message);
    if (*existing && (*existing)->fingerprint != fingerprint) {
        return make_error("Another host key is already trusted for " + bare + ":" +
                            std::to_string(port) +
                            ". Remove the old key from the known hosts before trusting a new one.");
    }
    return answer_of(store.trust_host_key(bare, port, key_type, fingerprint));
}

Answer remove_known_host(const AppState& state, std::string_view host, std::uint16_t port) {
    return answer_of(state.known_hosts_store->remove_known_host(bare_host(host), port));
}

Answer resize_pty_session(const AppState& state, std::string_view tab_id, std::uint16_t cols,
                          std::uint16_t rows) {
    // Answered null whatever the outcome, also for a tab without a session.
    state.pty_manager->resize_session(tab_id, cols, rows);
    return answer_null();
}

Answer query_metrics_history(const AppState& state, std::string_view server_id,
                             std::uint32_t limit) {
    return answer_of(state.db->query_metrics(server_id, limit));
}

Answer get_log_sources() {
    return answer_value(LogsCollector::get_available_sources());
}

}  // namespace vc::commands
