/*
 * Scans the whole saved list for the id; the first match is moved out, since the list ends with
 * the call.
 */
#include "app/commands/find_server.hpp"

namespace vc {

Result<ServerConfig> find_server(const Database& db, std::string_view server_id) {
    auto servers = db.get_servers();
    if (!servers) return make_error(std::move(servers).error().message);
    for (auto& server : servers.value()) {
        if (server.id == server_id) return std::move(server);
    }
    return make_error("Server not found");
}

}  // namespace vc
