#pragma once
// Network commands: the sectioned network overview of a server and its diagnostic tools. Each
// body runs as a detached coroutine on the runtime.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/commands/answer.hpp"
#include "util/result.hpp"

namespace vc {

// The raw text of each section of the overview script; nothing inside a section is parsed.
struct NetworkOverviewReport {
    std::string interfaces;
    std::string routes;
    std::string listening_ports;
    std::string established;
    std::string firewall;

    // {"interfaces":...,"routes":...,"listening_ports":...,"established":...,"firewall":...}
    void serialize(std::string& out) const;
    bool operator==(const NetworkOverviewReport&) const = default;
};

namespace network {

// The one remote script of the overview: each section introduced by a marker line, the second
// program of a pair only when the first fails, every program's error output discarded.
extern const std::string_view kOverviewScript;

// The text after the first `start` marker up to the first `end` marker after it (or the end of
// the text), trimmed of Unicode white space; empty when `start` does not occur.
std::string extract_section(std::string_view text, std::string_view start, std::string_view end);

// The five sections of the overview script's standard output.
NetworkOverviewReport parse_overview(std::string_view output);

// The target check of the diagnostics, on the already trimmed target. Error: "Invalid
// characters in diagnostic target." for a shell metacharacter, or a leading "-" that the tool
// would take for an option.
Result<void> check_target(std::string_view target);

// The remote command of `tool` for an already checked target, the target one quoted word and
// error output merged into standard output; nothing for a tool that is not one of the four.
std::optional<std::string> diagnostic_command(std::string_view tool, std::string_view target);

}  // namespace network

namespace commands {

boost::asio::awaitable<Answer> get_network_overview(const AppState& state, std::string server_id);
boost::asio::awaitable<Answer> run_network_diagnostic(const AppState& state, std::string server_id,
                                                      std::string tool, std::string target);

}  // namespace commands

}  // namespace vc
