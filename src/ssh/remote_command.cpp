/*
 * Runs one shell command on a server through ssh and turns the raw streams into a result with
 * output, exit status and final directory. exec_command delegates to run_command, which checks the
 * input, and run_wrapped builds the wrapped text, drives the framed call and decodes what came
 * back. The directory travels at the end of stdout behind a marker, which is cut off again before
 * the caller sees the output. Failures are judged in two layers: run_wrapped handles transport,
 * limits and login refusals, then run_command handles a shell or directory that failed.
 */
#include "ssh/remote_command.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "protocol/json_writer.hpp"
#include "ssh/framed_call.hpp"
#include "ssh/host_key_policy.hpp"
#include "ssh/login.hpp"
#include "ssh/quote.hpp"
#include "ssh/ssh_command.hpp"
#include "ssh/working_dir.hpp"
#include "util/coroutine_frames.hpp"
#include "util/unicode_space.hpp"
#include "util/utf8.hpp"

namespace vc {
namespace asio = boost::asio;

// The ls helper probes for --color=always and falls back to -G where that option is refused;
// `command` keeps it from calling a shell function named ls.
const std::string_view RemoteCommand::kWrapperHead =
    R"VC(export TERM=xterm-256color CLICOLOR_FORCE=1 FORCE_COLOR=1 COLORTERM=truecolor SYSTEMD_COLORS=1 GCC_COLORS=auto GIT_CONFIG_PARAMETERS="'color.ui=always'"; shopt -s expand_aliases 2>/dev/null; __vc_ls() { if command ls --color=always -d / >/dev/null 2>&1; then command ls --color=always "$@"; else command ls -G "$@"; fi; }; alias ls=__vc_ls; alias grep='grep --color=always'; )VC";

// $? is saved first because echo would overwrite it, and the final exit hands the command's own
// status back. A command that itself calls exit skips this tail, so no marker is printed.
const std::string_view RemoteCommand::kWrapperTail =
    R"VC(; __EC=$?; echo -n "___VC_CWD___:$(pwd)"; exit $__EC)VC";

namespace {

std::string exec_failure(const std::string& e) {
    return "Failed to invoke local SSH client: " + e + ". Ensure OpenSSH is installed.";
}

}  // namespace

void SshExecResult::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("stdout");
    json::write_string(out, stdout);
    o.key("stderr");
    json::write_string(out, stderr);
    o.key("exit_code");
    json::write_i64(out, exit_code);
    o.key("cwd");
    json::write_string(out, cwd);
    o.end();
}

std::string SshExecResult::body() const {
    std::string out;
    serialize(out);
    return out;
}

std::string RemoteCommand::wrap_command(std::string_view command, std::string_view working_dir) {
    std::string wrapper;
    // The 96 spare bytes are only an estimate for the tail and the directory step; a longer text
    // just reallocates.
    wrapper.reserve(kWrapperHead.size() + command.size() + working_dir.size() + 96);
    wrapper.append(kWrapperHead);
    wrapper.append(enter_directory_step(working_dir, kDefaultCwd));
    wrapper.append("; ");
    wrapper.append(command);
    wrapper.append(kWrapperTail);
    return wrapper;
}

// Parameters are taken by value so that the coroutine frame owns them across its suspensions.
asio::awaitable<Result<WrappedRun>> run_wrapped(ServerConfig server, std::string command,
                                                std::string w) {
    auto prepared = SshCommandLine::build_base_ssh_command(server);
    if (!prepared) co_return std::move(prepared).error();

    const auto ex = co_await asio::this_coro::executor;
    auto call = FramedCall::start(ex, *prepared, RemoteCommand::wrap_command(command, w),
                                  proc::StdinMode::Null);
    if (!call) co_return make_error(exec_failure(call.error().message));
    auto output = co_await call->collect();
    // Must be read before the reset below, which drops the askpass object; that object is kept
    // until ssh's output has been collected.
    const bool change_asked = prepared->askpass && prepared->askpass->asked_password_change();
    prepared->askpass.reset();
    if (!output) co_return make_error(exec_failure(output.error().message));
    if (output->over_limit) co_return make_error(output_limit_error());
    const Unframed framed = call->unframe(*output);
    // ssh's own refusal, before anything ran remotely: the reason to trust the key, not an
    // empty result.
    if (!framed.started) {
        if (auto refused = host_key_refusal(server, output->exit_code, output->err)) {
            co_return make_error(std::move(*refused));
        }
    }
    if (call->timed_out(&framed)) co_return make_error(call->timed_out_text());
    if (auto expired = expired_password_refusal(server, framed, change_asked)) {
        co_return make_error(std::move(*expired));
    }

    WrappedRun run;
    run.status_reported = framed.status.has_value();
    run.started = framed.started;
    if (!framed.started) {
        run.not_started_reason = call->not_started_reason(*output);
        run.not_started_error = call->not_started_error(*output);
    }
    SshExecResult& r = run.result;
    r.stdout = utf8::decode_lossy(framed.out);
    r.stderr = utf8::decode_lossy(framed.err);
    // Without a framed status, ssh's own exit status stands in, such as 255 after a lost
    // connection.
    r.exit_code = framed.status.value_or(output->exit_code);
    // Searching from the end finds the tail's marker even if the command printed the same text
    // earlier. With "a\n___VC_CWD___:/tmp", stdout becomes "a\n" and cwd "/tmp".
    const auto p = r.stdout.rfind(RemoteCommand::kCwdMarker);
    if (p != std::string::npos) {
        // Copied into a string before the resize, since the view points into r.stdout.
        r.cwd = std::string(trim_unicode_space(
            std::string_view(r.stdout).substr(p + RemoteCommand::kCwdMarker.size())));
        r.stdout.resize(p);
    } else {
        r.cwd = w;
    }
    co_return run;
}

asio::awaitable<Result<WrappedRun>> RemoteCommand::run_command(
    ServerConfig server, std::string command, std::optional<std::string> working_dir) {
    if (auto ok = check_no_nul(command, "Command"); !ok) co_return std::move(ok).error();
    if (working_dir) {
        if (auto ok = check_no_nul(*working_dir, "Working directory"); !ok) {
            co_return std::move(ok).error();
        }
    }
    // Only an absent directory becomes "~"; an empty one is passed on as it is.
    std::string w = working_dir ? *working_dir : std::string(kDefaultCwd);
    // Answered locally without a connection, also for " clear " with spaces around it; cwd is then
    // the requested text, not a resolved path.
    if (trim_unicode_space(command) == "clear") {
        WrappedRun cleared;
        cleared.result = SshExecResult{std::string(kClearScreen), "", 0, w};
        cleared.status_reported = cleared.started = true;
        co_return cleared;
    }
    auto run = co_await run_wrapped(std::move(server), std::move(command), std::move(w));
    if (!run) co_return std::move(run).error();
    // A status such as 127 with no framed report becomes an error here, while 255 passes through
    // as a result.
    if (run->started && !run->status_reported && run->result.exit_code != kSshFailureStatus) {
        co_return make_error(shell_did_not_run_error(run->result.stderr));
    }
    if (run->status_reported) {
        if (auto refused = cannot_enter_failure(run->result.stdout, run->result.cwd)) {
            co_return make_error(std::move(*refused));
        }
    }
    co_return run;
}

asio::awaitable<Result<SshExecResult>> RemoteCommand::exec_command(
    ServerConfig server, std::string command, std::optional<std::string> working_dir) {
    auto run = co_await run_command(std::move(server), std::move(command), std::move(working_dir));
    if (!run) co_return std::move(run).error();
    if (!run->started) co_return make_error(std::move(run->not_started_error));
    co_return std::move(run->result);
}

}  // namespace vc
