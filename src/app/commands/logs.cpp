#include "app/commands/logs.hpp"

namespace vc::commands {

boost::asio::awaitable<Answer> get_logs(const AppState& state, std::string server_id, std::string source, std::uint32_t limit,
                                std::optional<std::string> filter_level,
                                std::optional<std::string> search) {
    (void)state;
    (void)server_id;
    (void)source;
    (void)limit;
    (void)filter_level;
    (void)search;
    co_return not_implemented("get_logs");
}

}  // namespace vc::commands
