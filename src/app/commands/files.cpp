#include "app/commands/files.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> list_directory(const AppState& state, std::string server_id, std::string dir_path) {
    (void)state;
    (void)server_id;
    (void)dir_path;
    co_return not_implemented("list_directory");
}

boost::asio::awaitable<Answer> read_file_content(const AppState& state, std::string server_id, std::string file_path) {
    (void)state;
    (void)server_id;
    (void)file_path;
    co_return not_implemented("read_file_content");
}

boost::asio::awaitable<Answer> save_file_content(const AppState& state, std::string server_id, std::string file_path,
                                         std::string content) {
    (void)state;
    (void)server_id;
    (void)file_path;
    (void)content;
    co_return not_implemented("save_file_content");
}

boost::asio::awaitable<Answer> upload_file_content(const AppState& state, std::string server_id, std::string remote_path,
                                           std::string base64_data) {
    (void)state;
    (void)server_id;
    (void)remote_path;
    (void)base64_data;
    co_return not_implemented("upload_file_content");
}

boost::asio::awaitable<Answer> file_action(const AppState& state, std::string server_id, std::string action, std::string path,
                                   std::optional<std::string> dest) {
    (void)state;
    (void)server_id;
    (void)action;
    (void)path;
    (void)dest;
    co_return not_implemented("file_action");
}

}  // namespace vc::commands
