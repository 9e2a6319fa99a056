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
}  // namespace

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
    if (r->exit_code != 0) co_return make_error(std::move(failure_phrase) + r->stderr);
    co_return r;
}

}  // namespace vc::commands
