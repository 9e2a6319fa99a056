#pragma once
// The connection test command. Each body runs as a detached coroutine on the runtime.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"
#include "secrets/secret_string.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> test_ssh_connection(const AppState& state, std::string host,
                                                   std::uint16_t port, std::string username,
                                                   AuthType auth_type,
                                                   std::optional<std::string> key_path,
                                                   std::optional<SecretString> password,
                                                   std::optional<std::string> server_id);

}  // namespace vc::commands
