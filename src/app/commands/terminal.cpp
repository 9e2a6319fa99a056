/*
 * Opens, feeds and closes a tab's terminal session by handing each request to the state's
 * pty_manager and turning its result into an Answer. The bodies hold the state by reference across
 * co_await, so the caller must keep it alive until they finish.
 */
#include "app/commands/terminal.hpp"

#include <memory>
#include <utility>

#include "app/commands/find_server.hpp"
#include "ssh/pty.hpp"

namespace vc::commands {

namespace {
// Only a state set up without terminal sessions (some tests) gets here.
constexpr std::string_view kNoSessions = "Terminal sessions are not available";
}  // namespace

boost::asio::awaitable<Answer> create_pty_session(const AppState& state, std::string tab_id,
                                                  std::string server_id, std::uint16_t cols,
                                                  std::uint16_t rows, std::string title) {
    // An unknown server leaves the tab's running session alone.
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    // Both are needed: the manager runs the session and gets terminal_events passed along with it.
    if (!state.pty_manager || !state.terminal_events) {
        co_return make_error(std::string(kNoSessions));
    }
    co_return answer_of(co_await state.pty_manager->create_session(
        state.terminal_events, std::move(tab_id), std::move(*server), cols, rows,
        std::move(title)));
}

boost::asio::awaitable<Answer> write_pty_input(const AppState& state, std::string tab_id,
                                               std::string data) {
    if (!state.pty_manager) co_return make_error("Session not found or already closed");
    co_return answer_of(
        co_await state.pty_manager->write_input(std::move(tab_id), std::move(data)));
}

boost::asio::awaitable<Answer> close_pty_session(const AppState& state, std::string tab_id) {
    // Closing without a manager is no failure: the answer is null either way, so a tab can be
    // closed without checking first.
    if (state.pty_manager) state.pty_manager->close_session(tab_id);
    co_return answer_null();
}

}  // namespace vc::commands
