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

// The listing asked for (nothing in it comes from the caller). Its error output is kept: it is
// where systemctl says that the server does not run systemd.
inline constexpr std::string_view kListServicesCommand =
    "systemctl list-units --type=service --all --no-pager --no-legend";

// The unit lines of a `systemctl list-units --no-legend` listing, in order: a leading status
// marker ("●" or "*") is dropped, lines of fewer than four columns are skipped, terminal
// colour sequences are ignored.
std::vector<ServiceUnitItem> parse_service_units(std::string_view output);

// The seven actions manage_service passes to systemctl, compared exactly.
bool is_service_action(std::string_view action);

// A name manage_service passes on: not empty, no NUL, no "/" (systemctl reads such a name as a
// path), no wildcard character ("*", "?", "[").
Result<void> check_service_name(std::string_view service_name);

// `sudo systemctl {action} -- {name}`, falling back to the same without sudo. The error output
// of the sudo attempt comes back on standard output (which systemctl's own output does not
// reach), the fallback's on standard error, so the two can be told apart. "status" is a read
// whose output is the answer: `systemctl status` alone, its output kept.
std::string service_action_command(std::string_view action, std::string_view service_name);

// Why a service action failed, from the error outputs of its two attempts: the sudo attempt's
// when sudo ran systemctl and that failed (the fallback then only repeats the failure without
// the rights), the fallback's when sudo itself refused (its "a terminal is required" or "a
// password is required" only says that sudo was no way in). Shell prefixes are removed.
std::string service_failure_detail(std::string_view sudo_attempt, std::string_view fallback);

boost::asio::awaitable<Answer> get_services(const AppState& state, std::string server_id);
boost::asio::awaitable<Answer> manage_service(const AppState& state, std::string server_id,
                                              std::string service_name, std::string action);

}  // namespace vc::commands
