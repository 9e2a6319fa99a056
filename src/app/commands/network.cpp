#include "app/commands/network.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> get_network_overview(const AppState& state, std::string server_id) {
    (void)state;
    (void)server_id;
    co_return not_implemented("get_network_overview");
}

boost::asio::awaitable<Answer> run_network_diagnostic(const AppState& state, std::string server_id, std::string tool,
                                              std::string target) {
    (void)state;
    (void)server_id;
    (void)tool;
    (void)target;
    co_return not_implemented("run_network_diagnostic");
}

}  // namespace vc::commands
