#include "app/commands/exec.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> exec_ssh_command(const AppState& state, std::string server_id, std::string command,
                                        std::optional<std::string> cwd) {
    (void)state;
    (void)server_id;
    (void)command;
    (void)cwd;
    co_return not_implemented("exec_ssh_command");
}

boost::asio::awaitable<Answer> reboot_server(const AppState& state, std::string server_id) {
    (void)state;
    (void)server_id;
    co_return not_implemented("reboot_server");
}

boost::asio::awaitable<Answer> stop_server(const AppState& state, std::string server_id) {
    (void)state;
    (void)server_id;
    co_return not_implemented("stop_server");
}

boost::asio::awaitable<Answer> change_server_password(const AppState& state, std::string server_id, std::string target_username,
    std::optional<std::string> current_password, std::string new_password,
    bool update_saved_credentials) {
    (void)state;
    (void)server_id;
    (void)target_username;
    (void)current_password;
    (void)new_password;
    (void)update_saved_credentials;
    co_return not_implemented("change_server_password");
}

}  // namespace vc::commands
