#include "app/commands/remote.hpp"

#include <algorithm>
#include <utility>

#include "app/commands/sudo_refusal.hpp"
#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {

namespace {

void plain_text(SshExecResult& r, RemoteOutput output) {
    if (output == RemoteOutput::Text) r.stdout = strip_terminal_escapes(r.stdout);
    r.stderr = strip_terminal_escapes(r.stderr);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of "{digits}{end}" at `i` of `line` (0 when it is not there), counted from the
// start of the line.
std::size_t after_number(std::string_view line, std::size_t i, std::string_view end) {
    const std::size_t digits = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    if (i == digits || !line.substr(i).starts_with(end)) return 0;
    return i + end.size();
}

// The length of the shell's lead-in at the start of `line`, or 0: a shell's name (with or
// without its directory, a login shell's "-" in front), then what that shell puts before its
// message. bash, dash and ksh name the line: "bash: line 3: ", "bash: Zeile 3: " (another
// locale's word), "sh: 3: ". zsh joins with colons: "zsh:3: ", "zsh:kill:3: ". BusyBox's
// shells and fish give no line: "ash: ", "sh: ", "fish: ". A name alone does not do for bash,
// whose own texts begin so ("bash: warning: …").
std::size_t shell_prefix_length(std::string_view line) {
    std::size_t i = 0;
    if (line.starts_with('-')) ++i;
    const std::size_t name_end = line.find(':', i);
    if (name_end == std::string_view::npos) return 0;
    std::string_view program = line.substr(i, name_end - i);
    if (const auto slash = program.rfind('/'); slash != std::string_view::npos) {
        program.remove_prefix(slash + 1);
    }
    i = name_end + 1;
    if (program == "zsh") {
        // An optional command name between the colons: "zsh:kill:3: ".
        if (const std::size_t n = after_number(line, i, ": ")) return n;
        const std::size_t next = line.find(':', i);
        if (next == std::string_view::npos) return 0;
        if (line.substr(i, next - i).find(' ') != std::string_view::npos) return 0;
        return after_number(line, next + 1, ": ");
    }
    const bool numbered = program == "bash" || program == "dash" || program == "ksh" ||
                          program == "mksh" || program == "sh" || program == "ash";
    const bool unnumbered = program == "sh" || program == "ash" || program == "fish";
    if ((!numbered && !unnumbered) || !line.substr(i).starts_with(' ')) return 0;
    ++i;
    if (numbered) {
        if (const std::size_t n = after_number(line, i, ": ")) return n;
        // "line 3: " and its translations: one word without digits or colon, then the number.
        if (const std::size_t blank = line.find(' ', i); blank != std::string_view::npos) {
            const std::string_view word = line.substr(i, blank - i);
            if (!word.empty() && word.find(':') == std::string_view::npos &&
                std::none_of(word.begin(), word.end(), is_digit)) {
                if (const std::size_t n = after_number(line, blank + 1, ": ")) return n;
            }
        }
    }
    return unnumbered ? i : 0;
}
}  // namespace

std::string or_exit_status(std::string reason, int exit_code) {
    if (!trim_unicode_space(reason).empty()) return reason;
    return "the command ended with exit status " + std::to_string(exit_code) +
           " and gave no reason";
}

std::string without_shell_prefixes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t n = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(0, n);
        out.append(line.substr(shell_prefix_length(line)));
        text.remove_prefix(n);
    }
    return out;
}

bool ssh_itself_failed(const SshExecResult& r) {
    return r.exit_code == kSshFailureStatus && r.stdout.empty();
}

Result<void> check_ssh_connection(const SshExecResult& r) {
    if (!ssh_itself_failed(r)) return {};
    return make_error(ssh_connection_failed_error(r.stderr));
}

boost::asio::awaitable<Result<SshExecResult>> read_remote(ServerConfig server, std::string command,
                                                          RemoteOutput output) {
    auto r =
        co_await SshExecutor::exec_command(std::move(server), std::move(command), std::nullopt);
    if (!r) co_return r;
    plain_text(*r, output);
    if (auto ok = check_ssh_connection(*r); !ok) co_return std::move(ok).error();
    co_return r;
}

boost::asio::awaitable<Result<SshExecResult>> run_checked(ServerConfig server, std::string command,
                                                          std::string failure_phrase,
                                                          OnSshFailure on_ssh_failure,
                                                          RemoteOutput output) {
    const std::string user = server.username;
    auto run =
        co_await SshExecutor::run_command(std::move(server), std::move(command), std::nullopt);
    if (!run) co_return std::move(run).error();
    if (!run->started) {
        if (on_ssh_failure == OnSshFailure::AsConnectionError) {
            co_return make_error(std::move(run->not_started_error));
        }
        co_return make_error(std::move(failure_phrase) + run->not_started_reason);
    }
    Result<SshExecResult> r = std::move(run->result);
    plain_text(*r, output);
    if (on_ssh_failure == OnSshFailure::AsConnectionError) {
        if (auto ok = check_ssh_connection(*r); !ok) co_return std::move(ok).error();
    }
    if (r->exit_code != 0) {
        std::string reason = without_shell_prefixes(r->stderr);
        if (auto sudo = sudo_password_reason(reason, user)) reason = std::move(*sudo);
        co_return make_error(std::move(failure_phrase) + or_exit_status(reason, r->exit_code));
    }
    co_return r;
}

}  // namespace vc::commands
