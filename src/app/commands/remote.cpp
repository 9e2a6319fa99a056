#include "app/commands/remote.hpp"

#include <utility>

#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {

namespace {
constexpr int kSshFailureStatus = 255;

void plain_text(SshExecResult& r, RemoteOutput output) {
    if (output == RemoteOutput::Text) r.stdout = strip_terminal_escapes(r.stdout);
    r.stderr = strip_terminal_escapes(r.stderr);
}
// The length of the shell's lead-in at the start of `line`: a shell's name (with or without
// its directory, a login shell's "-" in front), ": ", then "line N: " (bash) or "N: " (dash).
std::size_t shell_prefix_length(std::string_view line) {
    std::size_t i = 0;
    if (line.starts_with('-')) ++i;
    const std::size_t name_end = line.find(": ", i);
    if (name_end == std::string_view::npos) return 0;
    std::string_view program = line.substr(i, name_end - i);
    if (const auto slash = program.rfind('/'); slash != std::string_view::npos) {
        program.remove_prefix(slash + 1);
    }
    if (program != "sh" && program != "bash" && program != "dash" && program != "ksh" &&
        program != "mksh" && program != "ash") {
        return 0;
    }
    i = name_end + 2;
    if (line.substr(i).starts_with("line ")) i += 5;
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == digits || !line.substr(i).starts_with(": ")) return 0;
    return i + 2;
}
}  // namespace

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
    return make_error("SSH connection failed: " + std::string(trim_unicode_space(r.stderr)));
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
    auto r =
        co_await SshExecutor::exec_command(std::move(server), std::move(command), std::nullopt);
    if (!r) co_return r;
    plain_text(*r, output);
    if (on_ssh_failure == OnSshFailure::AsConnectionError) {
        if (auto ok = check_ssh_connection(*r); !ok) co_return std::move(ok).error();
    }
    if (r->exit_code != 0) {
        co_return make_error(std::move(failure_phrase) + without_shell_prefixes(r->stderr));
    }
    co_return r;
}

}  // namespace vc::commands
