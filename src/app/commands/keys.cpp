#include "app/commands/keys.hpp"

#include <cstring>

#include "ssh/keys.hpp"
#include "ssh/safety.hpp"

namespace vc::commands {

Answer discover_ssh_keys() { return answer_value(SshKeyManager::discover_keys()); }

Answer generate_ssh_key(std::string_view filename, std::string_view comment,
                        std::optional<std::string> passphrase) {
    std::optional<std::string_view> pass;
    if (passphrase) pass = *passphrase;
    auto r = SshKeyManager::generate_key_pair(filename, comment, pass);
    if (passphrase) std::memset(passphrase->data(), 0, passphrase->size());
    if (!r) return make_error(std::move(r).error().message);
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

Answer get_access_history(const AppState& state, std::string_view server_id,
                          std::uint32_t limit) {
    (void)state;
    (void)server_id;
    (void)limit;
    return not_implemented("get_access_history");
}

Answer get_security_audit(std::string_view server_id) {
    (void)server_id;
    return not_implemented("get_security_audit");
}

}  // namespace vc::commands
