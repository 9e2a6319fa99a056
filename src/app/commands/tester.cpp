#include "app/commands/tester.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> test_ssh_connection(const AppState& state, std::string host, std::uint16_t port,
    std::string username, AuthType auth_type, std::optional<std::string> key_path,
    std::optional<std::string> password, std::optional<std::string> server_id) {
    (void)state;
    (void)host;
    (void)port;
    (void)username;
    (void)auth_type;
    (void)key_path;
    (void)password;
    (void)server_id;
    co_return not_implemented("test_ssh_connection");
}

}  // namespace vc::commands
