/*
 * Answers two network requests by running shell commands on a server. The overview runs one script
 * that prints marker lines between the tools' outputs; parse_overview cuts the text at those
 * markers into a report, which serialize writes as a JSON object. A diagnostic checks its target,
 * builds the command for one of a few known tools and answers the raw output. In both, what a tool
 * prints about its failure is part of the answer, and an error is kept for bad input, an unknown
 * server or a failed SSH call.
 */
#include "app/commands/network.hpp"

#include <array>
#include <optional>
#include <utility>

#include "app/commands/find_server.hpp"
#include "app/commands/remote.hpp"
#include "protocol/json_writer.hpp"
#include "ssh/quote.hpp"
#include "util/unicode_space.hpp"

namespace vc {

// Each key must be followed at once by its value, since both go to the same string. The output is
// a complete object only after end().
void NetworkOverviewReport::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("interfaces");
    json::write_string(out, interfaces);
    o.key("routes");
    json::write_string(out, routes);
    o.key("listening_ports");
    json::write_string(out, listening_ports);
    o.key("established");
    json::write_string(out, established);
    o.key("firewall");
    json::write_string(out, firewall);
    o.end();
}

namespace network {

namespace {
// These must equal the markers that kOverviewScript echoes, character for character; a start
// marker that is not found leaves its section empty.
constexpr std::string_view kIfStart = "===IF_START===";
constexpr std::string_view kRouteStart = "===ROUTE_START===";
constexpr std::string_view kListenStart = "===LISTEN_START===";
constexpr std::string_view kEstabStart = "===ESTAB_START===";
constexpr std::string_view kFwStart = "===FW_START===";
constexpr std::string_view kNetEnd = "===NET_END===";

// Characters that would end or extend the shell command if the target were ever written
// unquoted; refused even though the target always travels as one quoted word.
constexpr std::string_view kRefused = ";&|`$";
}  // namespace

// A section whose tools all failed or are missing says so in one line instead of staying empty,
// which the page would read as "nothing there" (no firewall, no listening sockets). Listening
// sockets fall back to netstat without -p, which BusyBox's netstat lacks: without process
// names, then.
const std::string_view kOverviewScript =
    "echo \"===IF_START===\"; ip -br a 2>/dev/null || ifconfig 2>/dev/null || "
    "echo 'Cannot read interfaces: ip and ifconfig failed or are missing.'; "
    "echo \"===ROUTE_START===\"; ip route 2>/dev/null || route -n 2>/dev/null || "
    "echo 'Cannot read routes: ip and route failed or are missing.'; "
    "echo \"===LISTEN_START===\"; ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || "
    "netstat -tuln 2>/dev/null || "
    "echo 'Cannot read sockets: ss and netstat failed or are missing.'; "
    "echo \"===ESTAB_START===\"; ss -tun 2>/dev/null || netstat -tun 2>/dev/null || "
    "echo 'Cannot read connections: ss and netstat failed or are missing.'; "
    "echo \"===FW_START===\"; ufw status 2>/dev/null || iptables -L -n 2>/dev/null || "
    "echo 'Cannot read the firewall: ufw and iptables need root or are missing.'; "
    "echo \"===NET_END===\"";

// Gives the trimmed text between two markers: "===IF_START===\nlo UP\n===ROUTE_START===" yields
// "lo UP". A missing start gives an empty string.
std::string extract_section(std::string_view text, std::string_view start, std::string_view end) {
    const auto at = text.find(start);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at + start.size());
    rest = rest.substr(0, rest.find(end));  // npos keeps the whole rest
    return std::string(trim_unicode_space(rest));
}

// Each section ends where the next begins, so the pairs follow the script's order. The values are
// assigned by position and must stay in the order of the report's fields.
NetworkOverviewReport parse_overview(std::string_view output) {
    return NetworkOverviewReport{
        extract_section(output, kIfStart, kRouteStart),
        extract_section(output, kRouteStart, kListenStart),
        extract_section(output, kListenStart, kEstabStart),
        extract_section(output, kEstabStart, kFwStart),
        extract_section(output, kFwStart, kNetEnd),
    };
}

// A leading "-" is refused because quoting does not stop a tool from reading the word as an
// option. The target must be trimmed beforehand, or a space in front would hide the dash. An empty
// target passes.
Result<void> check_target(std::string_view target) {
    if (target.find_first_of(kRefused) != std::string_view::npos ||
        (!target.empty() && target.front() == '-')) {
        return make_error("Invalid characters in diagnostic target.");
    }
    return {};
}

// The tool name only selects a branch and is never written into the command; an unknown one gives
// nullopt. "2>&1" is needed because the caller answers standard output alone.
std::optional<std::string> diagnostic_command(std::string_view tool, std::string_view target) {
    const std::string t = shell_quote(target);
    // The count makes ping end by itself; on Linux it would otherwise run until stopped.
    if (tool == "ping") return "ping -c 4 " + t + " 2>&1";
    // nslookup runs only when dig fails, and whatever dig printed stays in front of its output.
    if (tool == "dig") return "dig " + t + " 2>&1 || nslookup " + t + " 2>&1";
    if (tool == "traceroute") {
        return "traceroute -m 15 " + t + " 2>&1 || tracepath " + t + " 2>&1";
    }
    // Asks for the headers only and gives up after 8 seconds.
    if (tool == "curl") return "curl -I -m 8 " + t + " 2>&1";
    return std::nullopt;
}

}  // namespace network

namespace commands {

boost::asio::awaitable<Answer> get_network_overview(const AppState& state, std::string server_id) {
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    // One call carries all five sections, so the page costs a single command on the server.
    auto run = co_await read_remote(std::move(*server), std::string(network::kOverviewScript));
    if (!run) co_return std::move(run).error();
    co_return answer_value(network::parse_overview(run->stdout));
}

boost::asio::awaitable<Answer> run_network_diagnostic(const AppState& state, std::string server_id,
                                                      std::string tool, std::string target) {
    if (auto ok = check_no_nul(target, "Diagnostic target"); !ok) co_return std::move(ok).error();
    // A view into target, which must stay unchanged until the command has been built from it.
    const std::string_view trimmed = trim_unicode_space(target);
    if (auto ok = network::check_target(trimmed); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto command = network::diagnostic_command(tool, trimmed);
    if (!command) co_return make_error("Unsupported diagnostic tool: " + tool);
    // read_remote does not treat a non-zero exit status as an error by itself. A ping without
    // replies ends with one, and its output is still the result to show.
    auto run = co_await read_remote(std::move(*server), std::move(*command));
    if (!run) co_return std::move(run).error();
    co_return answer_value(run->stdout);
}

}  // namespace commands

}  // namespace vc
