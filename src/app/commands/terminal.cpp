#include "app/commands/terminal.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> create_pty_session(const AppState& state, std::string tab_id, std::string server_id,
                                          std::uint16_t cols, std::uint16_t rows, std::string title) {
    (void)state;
    (void)tab_id;
    (void)server_id;
    (void)cols;
    (void)rows;
    (void)title;
    co_return not_implemented("create_pty_session");
}

boost::asio::awaitable<Answer> write_pty_input(const AppState& state, std::string tab_id, std::string data) {
    (void)state;
    (void)tab_id;
    (void)data;
    co_return not_implemented("write_pty_input");
}

boost::asio::awaitable<Answer> close_pty_session(const AppState& state, std::string tab_id) {
    (void)state;
    (void)tab_id;
    co_return not_implemented("close_pty_session");
}

}  // namespace vc::commands
