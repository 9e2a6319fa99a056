/*
 * Each command looks up its server by id and answers with that error before anything is sent. Text
 * arguments are taken by value because the bodies suspend, while `state` is held by reference and
 * must outlive the coroutine.
 */
#pragma once
// Remote execution, power and password-change commands. Each body runs as a detached coroutine on
// the runtime.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"
#include "secrets/secret_string.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> exec_ssh_command(const AppState& state, std::string server_id,
                                                std::string command,
                                                std::optional<std::string> cwd);
// A connection that drops after the command started (status 255) counts as success.
boost::asio::awaitable<Answer> reboot_server(const AppState& state, std::string server_id);
boost::asio::awaitable<Answer> stop_server(const AppState& state, std::string server_id);
// An error can also mean the server's password did change but the saved copy could not be updated.
boost::asio::awaitable<Answer> change_server_password(const AppState& state, std::string server_id,
                                                      std::string target_username,
                                                      std::optional<SecretString> current_password,
                                                      SecretString new_password,
                                                      bool update_saved_credentials);

}  // namespace vc::commands
