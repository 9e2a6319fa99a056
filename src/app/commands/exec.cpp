#include "app/commands/exec.hpp"

#include <utility>

#include "app/commands/find_server.hpp"
#include "app/commands/remote.hpp"
#include "app/commands/sudo_refusal.hpp"
#include "secrets/secret_string.hpp"
#include "secrets/vault.hpp"
#include "ssh/exec.hpp"
#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {

namespace {

// A connection dropped once the command started (ssh's 255) is the normal outcome of these
// commands and counts as sent. A command that never started (no connection, login refused)
// was not sent. Any other non-zero status means the connection stayed up and every form was
// refused: that is answered with the server's reason, as is a local ssh that could not run.
Result<void> power_outcome(const Result<WrappedRun>& run, std::string_view failure_phrase,
                           std::string_view user) {
    if (!run) return run.error();
    if (!run->started) return make_error(std::string(failure_phrase) + run->not_started_reason);
    const SshExecResult* r = &run->result;
    if (r->exit_code == 0 || r->exit_code == kSshFailureStatus) return {};
    std::string reason(trim_unicode_space(strip_terminal_escapes(r->stderr)));
    if (auto sudo = sudo_password_reason(without_shell_prefixes(reason), user)) {
        reason = std::move(*sudo);
    }
    if (reason.empty()) reason = trim_unicode_space(strip_terminal_escapes(r->stdout));
    if (reason.empty()) reason = "exit code " + std::to_string(r->exit_code);
    return make_error(std::string(failure_phrase) + reason);
}

boost::asio::awaitable<Result<ServerConfig>> send_power_command(const AppState& state,
                                                                const std::string& server_id,
                                                                std::string command,
                                                                std::string_view failure_phrase) {
    auto server = find_server(*state.db, server_id);
    if (!server) co_return server;
    auto sent =
        power_outcome(co_await SshExecutor::run_command(*server, std::move(command), std::nullopt),
                      failure_phrase, server->username);
    if (!sent) co_return std::move(sent).error();
    co_return server;
}

// The page offers a blank current password to mean the saved one (for the login account, whose
// own passwd asks for it when the user is not root). The saved password never leaves the backend.
std::optional<SecretString> current_or_saved(std::optional<SecretString> current,
                                             const std::string& server_id, bool is_login_user) {
    if (!is_login_user || (current && !current->empty())) return current;
    if (auto saved = SecretsVault::get_secret("server_" + server_id + "_pwd")) return saved;
    return current;
}

// The remote change's own message, then why the saved password stayed the old one.
std::string saved_password_not_updated(std::string_view changed, const Error& why);

// The password has changed on the server whatever happens here. A saved one that could not be
// updated would fail every login after the next start, so that is the answer then.
Answer save_changed_password(const std::string& changed, const std::string& server_id,
                             const SecretString& fresh) {
    auto saved = SecretsVault::store_secret("server_" + server_id + "_pwd", fresh);
    if (!saved) return make_error(saved_password_not_updated(changed, saved.error()));
    return answer_value(changed);
}

std::string saved_password_not_updated(std::string_view changed, const Error& why) {
    std::string text(changed);
    if (text.ends_with('.')) text.pop_back();
    text += ", but the saved password could not be updated: the vault file could not be written";
    if (!why.cause.empty()) text += " (" + why.cause + ")";
    text +=
        " and no credential store took it. The console logs in with the new password only "
        "until it is closed; save it again in the server's credentials.";
    return text;
}

}  // namespace

boost::asio::awaitable<Answer> exec_ssh_command(const AppState& state, std::string server_id,
                                                std::string command,
                                                std::optional<std::string> cwd) {
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto r = co_await SshExecutor::exec_command(std::move(server).value(), std::move(command),
                                                std::move(cwd));
    if (!r) co_return std::move(r).error();
    co_return r->body();
}

boost::asio::awaitable<Answer> reboot_server(const AppState& state, std::string server_id) {
    auto server = co_await send_power_command(
        state, server_id, "sudo shutdown -r now || sudo reboot || reboot", "Reboot failed: ");
    if (!server) co_return std::move(server).error();
    co_return answer_value("Reboot command sent to " + server->name + ". Server is restarting.");
}

boost::asio::awaitable<Answer> stop_server(const AppState& state, std::string server_id) {
    auto server = co_await send_power_command(
        state, server_id, "sudo shutdown -h now || sudo poweroff || poweroff", "Shutdown failed: ");
    if (!server) co_return std::move(server).error();
    co_return answer_value("Shutdown signal sent to " + server->name + ". Server is powering off.");
}

boost::asio::awaitable<Answer> change_server_password(const AppState& state, std::string server_id,
                                                      std::string target_username,
                                                      std::optional<SecretString> current_password,
                                                      SecretString new_password,
                                                      bool update_saved_credentials) {
    const SecretString fresh = std::move(new_password);
    std::optional<SecretString> current = std::move(current_password);

    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    // Only a change of the login account itself makes the new password the login password;
    // saving another account's password there would break every later login.
    const bool is_login_user = target_username == server->username;
    auto changed = co_await SshExecutor::change_user_password(
        std::move(server).value(), std::move(target_username),
        current_or_saved(std::move(current), server_id, is_login_user), fresh);
    if (!changed) co_return std::move(changed).error();
    if (!update_saved_credentials || !is_login_user) co_return answer_value(*changed);
    co_return save_changed_password(*changed, server_id, fresh);
}

}  // namespace vc::commands
