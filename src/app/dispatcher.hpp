#pragma once
// The one entry of all 42 IPC commands: exact name match, argument decoding in table order,
// synchronous bodies on the calling (UI) thread, asynchronous ones as detached coroutines on
// the runtime whose answer travels back through the responder.
#include <memory>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "shell/page_bridge.hpp"

namespace vc {

enum class CommandMode { Sync, Async };

struct CommandInfo {
    std::string_view name;
    CommandMode mode;
};

// The command table, in registration order.
std::span<const CommandInfo> command_table();

// True when `cmd` is one of the commands: the request is answered through `respond`, now
// (synchronous) or later from a worker thread (asynchronous). False otherwise; nothing is
// looked at and nothing answered.
bool handle_invoke(const std::shared_ptr<const AppState>& state, std::string_view cmd,
                   const nlohmann::json& args, const shell::Responder& respond);

}  // namespace vc
