/*
 * Passes the entered connection details to SshConnectionTester and answers with its result. The
 * state is held by reference during the wait, and its known_hosts_store and runtime are
 * dereferenced untested, so both must be set.
 */
#include "app/commands/tester.hpp"

#include <utility>

#include "app/runtime.hpp"
#include "secrets/secret_string.hpp"
#include "ssh/tester.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> test_ssh_connection(const AppState& state, std::string host,
                                                   std::uint16_t port, std::string username,
                                                   AuthType auth_type,
                                                   std::optional<std::string> key_path,
                                                   std::optional<SecretString> password,
                                                   std::optional<std::string> server_id) {
    auto result = co_await SshConnectionTester::test_connection(
        std::move(host), port, std::move(username), auth_type, std::move(key_path),
        std::move(password), std::move(server_id), *state.known_hosts_store,
        state.runtime->blocking().get_executor());
    // The outcome travels as a value; this body makes no error answer of its own.
    co_return answer_value(result);
}

}  // namespace vc::commands
