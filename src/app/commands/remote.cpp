#include "app/commands/remote.hpp"

#include <utility>

#include "util/unicode_space.hpp"

namespace vc::commands {

namespace {
constexpr int kSshFailureStatus = 255;
}

bool ssh_itself_failed(const SshExecResult& r) {
    return r.exit_code == kSshFailureStatus && r.stdout.empty();
}

Result<void> check_ssh_connection(const SshExecResult& r) {
    if (!ssh_itself_failed(r)) return {};
    return make_error("SSH connection failed: " + std::string(trim_unicode_space(r.stderr)));
}

boost::asio::awaitable<Result<SshExecResult>> read_remote(ServerConfig server,
                                                          std::string command) {
    auto r =
        co_await SshExecutor::exec_command(std::move(server), std::move(command), std::nullopt);
    if (!r) co_return r;
    if (auto ok = check_ssh_connection(*r); !ok) co_return std::move(ok).error();
    co_return r;
}

boost::asio::awaitable<Result<SshExecResult>> run_checked(ServerConfig server, std::string command,
                                                          std::string failure_phrase,
                                                          OnSshFailure on_ssh_failure) {
    auto r =
        co_await SshExecutor::exec_command(std::move(server), std::move(command), std::nullopt);
    if (!r) co_return r;
    if (on_ssh_failure == OnSshFailure::AsConnectionError) {
        if (auto ok = check_ssh_connection(*r); !ok) co_return std::move(ok).error();
    }
    if (r->exit_code != 0) co_return make_error(std::move(failure_phrase) + r->stderr);
    co_return r;
}

}  // namespace vc::commands
