#include "app/commands/services.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> get_services(const AppState& state, std::string server_id) {
    (void)state;
    (void)server_id;
    co_return not_implemented("get_services");
}

boost::asio::awaitable<Answer> manage_service(const AppState& state, std::string server_id, std::string service_name,
                                      std::string action) {
    (void)state;
    (void)server_id;
    (void)service_name;
    (void)action;
    co_return not_implemented("manage_service");
}

}  // namespace vc::commands
