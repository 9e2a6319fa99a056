/*
 * Runs the key, safety, history and audit calls directly and wraps their results as answers; only
 * key generation can return an error made here.
 */
#include "app/commands/keys.hpp"

#include "collector/security.hpp"
#include "ssh/keys.hpp"
#include "ssh/safety.hpp"

namespace vc::commands {

Answer discover_ssh_keys() {
    return answer_value(SshKeyManager::discover_keys());
}

Answer generate_ssh_key(std::string_view filename, std::string_view comment,
                        const std::optional<SecretString>& passphrase) {
    std::optional<std::string_view> pass;
    // The view borrows from `passphrase`, which outlives the call below; without one, `pass` stays
    // nullopt rather than becoming empty text.
    if (passphrase) pass = passphrase->view();
    auto r = SshKeyManager::generate_key_pair(filename, comment, pass);
    if (!r) return make_error(std::move(r).error().message);
    // Written by hand as a two-element JSON array: the pair's first part as a value, its second as
    // a string.
    std::string out = "[";
    json::write_value(out, r.value().first);
    out.push_back(',');
    json::write_string(out, r.value().second);
    out.push_back(']');
    return out;
}

Answer check_terminal_safety(std::string_view command) {
    return answer_value(TerminalSafetyChecker::check_command(command));
}

Answer get_access_history(const AppState& state, std::string_view server_id, std::uint32_t limit) {
    // A failed read is no failure of the command: it counts as no stored events.
    auto stored = state.db->get_access_history(server_id, limit);
    // An empty history takes the same path as a failed read: the collector's sample.
    if (stored && !stored->empty()) return answer_value(*stored);
    return answer_value(SecurityCollector::get_access_history_sample(server_id));
}

Answer get_security_audit(std::string_view server_id) {
    return answer_value(SecurityCollector::perform_audit(server_id));
}

}  // namespace vc::commands
