#pragma once
// Terminal commands (resize is synchronous and lives with the local commands). Each body runs as a
// detached coroutine on the runtime.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> create_pty_session(const AppState& state, std::string tab_id,
                                                  std::string server_id, std::uint16_t cols,
                                                  std::uint16_t rows, std::string title);
boost::asio::awaitable<Answer> write_pty_input(const AppState& state, std::string tab_id,
                                               std::string data);
boost::asio::awaitable<Answer> close_pty_session(const AppState& state, std::string tab_id);

}  // namespace vc::commands
