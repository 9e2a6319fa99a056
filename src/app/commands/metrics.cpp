#include "app/commands/metrics.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> get_live_metrics(const AppState& state, std::string server_id) {
    (void)state;
    (void)server_id;
    co_return not_implemented("get_live_metrics");
}

boost::asio::awaitable<Answer> get_system_info(const AppState& state, std::string server_id) {
    (void)state;
    (void)server_id;
    co_return not_implemented("get_system_info");
}

boost::asio::awaitable<Answer> get_processes(const AppState& state, std::string server_id) {
    (void)state;
    (void)server_id;
    co_return not_implemented("get_processes");
}

boost::asio::awaitable<Answer> kill_process(const AppState& state, std::string server_id, std::uint32_t pid, std::int32_t signal, bool force) {
    (void)state;
    (void)server_id;
    (void)pid;
    (void)signal;
    (void)force;
    co_return not_implemented("kill_process");
}

}  // namespace vc::commands
