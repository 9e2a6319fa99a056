#pragma once
// Metrics, system information and process commands. Each body runs as a detached coroutine on the
// runtime.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> get_live_metrics(const AppState& state, std::string server_id);
boost::asio::awaitable<Answer> get_system_info(const AppState& state, std::string server_id);
boost::asio::awaitable<Answer> get_processes(const AppState& state, std::string server_id);
boost::asio::awaitable<Answer> kill_process(const AppState& state, std::string server_id,
                                            std::uint32_t pid, std::int32_t signal, bool force);

}  // namespace vc::commands
