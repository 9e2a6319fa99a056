#pragma once
// Service commands. Each body runs as a detached coroutine on the runtime.
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "protocol/records.hpp"
#include "util/result.hpp"

namespace vc::commands {

// One service unit as `systemctl list-units` lists it.
struct ServiceUnitItem {
    std::string name;
    std::string load;
    std::string active;
    std::string sub;
    std::string description;

    // {"name":...,"load":...,"active":...,"sub":...,"description":...}
    void serialize(std::string& out) const;
    bool operator==(const ServiceUnitItem&) const = default;
};

// The listing asked for (nothing in it comes from the caller).
inline constexpr std::string_view kListServicesCommand =
    "systemctl list-units --type=service --all --no-pager --no-legend 2>/dev/null";

// The unit lines of a `systemctl list-units --no-legend` listing, in order: a leading status
// marker ("●" or "*") is dropped, lines of fewer than four columns are skipped, terminal
// colour sequences are ignored.
std::vector<ServiceUnitItem> parse_service_units(std::string_view output);

// The seven actions manage_service passes to systemctl, compared exactly.
bool is_service_action(std::string_view action);

// A name manage_service passes on: no NUL, no wildcard character ("*", "?", "[").
Result<void> check_service_name(std::string_view service_name);

// `sudo systemctl {action} -- {name}`, falling back to the same without sudo.
std::string service_action_command(std::string_view action, std::string_view service_name);

boost::asio::awaitable<Answer> get_services(const AppState& state, std::string server_id);
boost::asio::awaitable<Answer> manage_service(const AppState& state, std::string server_id,
                                              std::string service_name, std::string action);

}  // namespace vc::commands
