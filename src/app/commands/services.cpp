#include "app/commands/services.hpp"

#include <array>
#include <utility>

#include "app/commands/columns.hpp"
#include "app/commands/find_server.hpp"
#include "app/commands/log_reasons.hpp"
#include "app/commands/remote.hpp"
#include "app/commands/sudo_refusal.hpp"
#include "app/commands/systemd_absence.hpp"
#include "protocol/json_writer.hpp"
#include "ssh/exec.hpp"
#include "ssh/quote.hpp"
#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {
namespace {

constexpr std::string_view kMarkerDot = "\xE2\x97\x8F";  // U+25CF BLACK CIRCLE

// systemctl status answers 0 for a running unit and 1 to 3 for units that exist but do not run
// (4: no such unit).
constexpr int kHighestStatusOfAUnit = 3;

// Drops every leading "●" and "*".
std::string_view without_markers(std::string_view token) {
    for (;;) {
        if (token.starts_with('*')) {
            token.remove_prefix(1);
        } else if (token.starts_with(kMarkerDot)) {
            token.remove_prefix(kMarkerDot.size());
        } else {
            return token;
        }
    }
}

}  // namespace

void ServiceUnitItem::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("name");
    json::write_string(out, name);
    o.key("load");
    json::write_string(out, load);
    o.key("active");
    json::write_string(out, active);
    o.key("sub");
    json::write_string(out, sub);
    o.key("description");
    json::write_string(out, description);
    o.end();
}

std::vector<ServiceUnitItem> parse_service_units(std::string_view output) {
    std::vector<ServiceUnitItem> units;
    // The command wrapper exports SYSTEMD_COLORS=1, so a failed unit's marker and states come
    // wrapped in colour sequences; the page compares the bare words.
    const std::string plain = strip_terminal_escapes(output);
    for (std::string_view line : split_lines(plain)) {
        auto columns = split_columns(line);
        // A marker standing alone before the name is no column.
        if (!columns.empty() && without_markers(columns.front()).empty()) {
            columns.erase(columns.begin());
        }
        if (columns.size() < 4) continue;
        units.push_back(ServiceUnitItem{std::string(without_markers(columns[0])),
                                        std::string(columns[1]), std::string(columns[2]),
                                        std::string(columns[3]), join_columns(columns, 4)});
    }
    return units;
}

bool is_service_action(std::string_view action) {
    static constexpr std::array<std::string_view, 7> kActions = {
        "start", "stop", "restart", "reload", "enable", "disable", "status"};
    for (auto a : kActions) {
        if (a == action) return true;
    }
    return false;
}

Result<void> check_service_name(std::string_view service_name) {
    if (auto ok = check_no_nul(service_name, "Service name"); !ok) return ok;
    if (service_name.empty()) return make_error("Invalid service name: the name is empty");
    // systemctl takes a name with "/" for a path and acts on the mount or device unit of it:
    // "stop /home" unmounts /home. No unit name holds one.
    if (service_name.find('/') != std::string_view::npos) {
        return make_error(
            "Invalid service name: \"/\" is not allowed (systemctl would take the name for a "
            "path)");
    }
    // systemctl reads a name with these characters as a pattern and acts on every unit that
    // matches it; no unit name can hold them.
    if (service_name.find_first_of("*?[") != std::string_view::npos) {
        return make_error("Invalid service name: wildcard characters (*, ?, [) are not allowed");
    }
    return {};
}

std::string service_action_command(std::string_view action, std::string_view service_name) {
    // "--" keeps a unit name that begins with "-" from being read as an option.
    if (action == "status") {
        // A read that needs no rights, asked for its output: systemctl's own status (3 for a
        // unit that does not run) is no failure here.
        return "systemctl status --no-pager --full -- " + shell_quote(service_name);
    }
    const std::string call =
        "systemctl " + std::string(action) + " -- " + shell_quote(service_name);
    return "sudo " + call + " 2>&1 >/dev/null || " + call + " >/dev/null";
}

namespace {

// sudo's own messages: it could not or would not run the command ("sudo: a password is
// required", "sudo: systemctl: command not found", "ops is not in the sudoers file", its
// prompt), or the shell found no sudo at all.
bool only_sudo_refusal(std::string_view text) {
    for (std::string_view line : split_lines(text)) {
        line = trim_unicode_space(line);
        if (line.empty()) continue;
        if (!line.starts_with("sudo: ") && !line.starts_with("[sudo]") &&
            line.find("sudoers") == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string service_failure_detail(std::string_view sudo_attempt, std::string_view fallback) {
    const std::string sudo_text = without_shell_prefixes(sudo_attempt);
    const std::string fallback_text = without_shell_prefixes(fallback);
    if (only_sudo_refusal(sudo_text) && !trim_unicode_space(fallback_text).empty()) {
        return fallback_text;
    }
    if (trim_unicode_space(sudo_text).empty()) return fallback_text;
    return sudo_text;
}

boost::asio::awaitable<Answer> get_services(const AppState& state, std::string server_id) {
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto run = co_await read_remote(std::move(*server), std::string(kListServicesCommand));
    if (!run) co_return std::move(run).error();
    auto units = parse_service_units(run->stdout);
    if (units.empty() && systemctl_found_no_systemd(*run)) {
        co_return make_error(std::string(kNoSystemdServices));
    }
    // A listing that systemctl refused is no server without services.
    if (units.empty() && run->exit_code != 0) {
        if (auto why = one_line(without_shell_prefixes(run->stderr)); !why.empty()) {
            co_return make_error("Cannot list the services: " + why);
        }
    }
    co_return answer_value(units);
}

boost::asio::awaitable<Answer> manage_service(const AppState& state, std::string server_id,
                                              std::string service_name, std::string action) {
    if (!is_service_action(action)) co_return make_error("Invalid service action: " + action);
    if (auto ok = check_service_name(service_name); !ok) co_return std::move(ok).error();
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    const std::string user = server->username;
    auto ran = co_await SshExecutor::run_command(
        std::move(*server), service_action_command(action, service_name), std::nullopt);
    if (!ran) co_return std::move(ran).error();
    if (!ran->started) co_return make_error("Service action failed: " + ran->not_started_reason);
    const SshExecResult* run = &ran->result;
    if (action == "status") {
        std::string shown = strip_terminal_escapes(run->stdout);
        if (run->exit_code >= 0 && run->exit_code <= kHighestStatusOfAUnit &&
            !trim_unicode_space(shown).empty()) {
            co_return answer_value(shown);
        }
        std::string why = without_shell_prefixes(strip_terminal_escapes(run->stderr));
        if (trim_unicode_space(why).empty()) why = shown;
        co_return make_error("Service action failed: " + or_exit_status(why, run->exit_code));
    }
    if (run->exit_code != 0) {
        const std::string sudo_attempt = strip_terminal_escapes(run->stdout);
        std::string detail =
            service_failure_detail(sudo_attempt, strip_terminal_escapes(run->stderr));
        if (std::string sudo_text = without_shell_prefixes(sudo_attempt);
            sudo_asked_for_password(sudo_text)) {
            // The detail is the plain attempt's reason then, or sudo's words where it said none.
            if (!sudo_asked_for_password(detail)) {
                if (!sudo_text.ends_with('\n')) sudo_text.push_back('\n');
                detail = sudo_text + detail;
            }
            detail = sudo_password_reason(detail, user).value_or(detail);
        }
        co_return make_error("Service action failed: " + or_exit_status(detail, run->exit_code));
    }
    co_return answer_value("Service " + service_name + " action '" + action +
                           "' executed successfully.");
}

}  // namespace vc::commands
