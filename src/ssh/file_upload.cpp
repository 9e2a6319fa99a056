/*
 * Replaces a remote file by streaming the new contents to one remote command through its own ssh
 * child. The arguments are checked before any process starts; then the call goes through start,
 * deliver and settle in that order, each step needing the result of the one before. What settle
 * returns is sorted into success, a changed file or another failure.
 */
#include "ssh/file_upload.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "ssh/framed_call.hpp"
#include "ssh/quote.hpp"
#include "ssh/remote_file.hpp"
#include "ssh/ssh_command.hpp"
#include "util/coroutine_frames.hpp"
#include "util/terminal_escapes.hpp"
#include "util/utf8.hpp"

namespace vc {
namespace asio = boost::asio;

asio::awaitable<Result<void>> FileUpload::upload_file(ServerConfig server, std::string remote_path,
                                                      std::string bytes,
                                                      std::optional<std::string> expected_sha256,
                                                      std::string failure_phrase) {
    if (auto ok = check_no_nul(remote_path, "Remote path"); !ok) co_return std::move(ok).error();
    if (expected_sha256 && !is_expected_file_state(*expected_sha256)) {
        co_return make_error(std::string(kBadExpectedHashError));
    }
    auto prepared = SshCommandLine::build_base_ssh_command(server);
    if (!prepared) co_return std::move(prepared).error();
    const auto ex = co_await asio::this_coro::executor;
    auto call = FramedCall::start(ex, *prepared,
                                  replace_file_command(remote_path, bytes.size(), expected_sha256),
                                  proc::StdinMode::Pipe);
    if (!call) {
        co_return make_error("Failed to invoke SSH for file transfer: " + call.error().message);
    }
    auto delivered = co_await call->deliver(bytes);
    if (!delivered) {
        if (call->timed_out()) co_return make_error(call->timed_out_text());
        // The child is left to end by itself (and reaped when it does).
        co_return make_error("Failed to stream file data over SSH: " + delivered.error().message);
    }
    // Start::Ended and Start::Blocked are not errors of deliver(), so both get past the check
    // above and become errors here.
    auto settled = co_await call->settle(*delivered, *prepared, server, failure_phrase,
                                         "SSH transfer wait error: ");
    // settle() asks the askpass helper whether a password change was wanted, so it can be let go
    // only now.
    prepared->askpass.reset();
    if (!settled) co_return std::move(settled).error();
    const Unframed& framed = settled->framed;
    // Without a status from the script, ssh's own exit code stands in: 255 fails just below, while
    // 0 falls through to the last check, which still refuses it.
    const int status = framed.status.value_or(settled->exit_code);
    if (status == kFileChangedStatus && expected_sha256) {
        co_return make_error(std::string(kFileChangedError));
    }
    if (status != 0) {
        co_return make_error(failure_phrase +
                             strip_terminal_escapes(utf8::decode_lossy(framed.err)));
    }
    if (!framed.status)
        co_return make_error(failure_phrase + shell_did_not_run_error(framed.err));
    co_return Result<void>{};
}

}  // namespace vc
