#pragma once
// File commands. Each body runs as a detached coroutine on the runtime.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> list_directory(const AppState& state, std::string server_id, std::string dir_path);
boost::asio::awaitable<Answer> read_file_content(const AppState& state, std::string server_id, std::string file_path);
boost::asio::awaitable<Answer> save_file_content(const AppState& state, std::string server_id, std::string file_path,
                                         std::string content);
boost::asio::awaitable<Answer> upload_file_content(const AppState& state, std::string server_id, std::string remote_path,
                                           std::string base64_data);
boost::asio::awaitable<Answer> file_action(const AppState& state, std::string server_id, std::string action, std::string path,
                                   std::optional<std::string> dest);

}  // namespace vc::commands
