#pragma once
// Network commands. Each body runs as a detached coroutine on the runtime.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> get_network_overview(const AppState& state, std::string server_id);
boost::asio::awaitable<Answer> run_network_diagnostic(const AppState& state, std::string server_id, std::string tool,
                                              std::string target);

}  // namespace vc::commands
