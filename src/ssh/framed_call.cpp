/*
 * Runs one script on a server through a local ssh child and tells apart the ways it can fail. A
 * call with a payload goes start, deliver, settle; settle itself collects the output. Two timers
 * may kill the child from their handlers, so they share a mutex-protected guard with the call, and
 * its flags later tell which deadline struck. The text helpers turn raw output into the messages
 * users see.
 */
#include "ssh/framed_call.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "ssh/askpass.hpp"
#include "ssh/host_key_policy.hpp"
#include "ssh/login.hpp"
#include "util/coroutine_frames.hpp"
#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"
#include "util/utf8.hpp"

namespace vc {
namespace asio = boost::asio;

namespace {

// Atomic, so it can be changed while calls run. Each call copies it once in start(), so a change
// affects only calls started later.
std::atomic<std::int64_t> g_time_limit{FramedCallLimits::kTimeLimit.count()};

// Beyond the remote limit: the login and the watchdog's last words. Only a connection that
// hangs itself needs this side to end the call.
constexpr std::chrono::seconds kLocalGrace{30};

std::string timed_out_error(std::chrono::seconds limit) {
    return "Remote command timed out after " + std::to_string(limit.count()) +
           " s; it was ended on the server.";
}

// Whether `mark` is in `text`, looking from `from` on; a miss moves `from` to where the mark
// could still begin, so text that grows is searched once.
bool found_from(std::string_view text, std::string_view mark, std::size_t& from) {
    if (text.find(mark, from) != std::string_view::npos) return true;
    // With a 10-character mark and 25 characters of text, starts 0 to 15 have been ruled out, so
    // the next search begins at 16 and still finds a mark split between two reads. Text shorter
    // than the mark is searched again from 0.
    from = text.size() >= mark.size() ? text.size() - mark.size() + 1 : 0;
    return false;
}

// Trimming comes last, so that white space next to a removed escape sequence goes too.
std::string printed_text(std::string_view raw) {
    return std::string(trim_unicode_space(strip_terminal_escapes(utf8::decode_lossy(raw))));
}

}  // namespace

std::chrono::seconds FramedCallLimits::time_limit() {
    return std::chrono::seconds(g_time_limit.load());
}

void FramedCallLimits::set_time_limit(std::chrono::seconds limit) {
    g_time_limit.store(limit.count());
}

Result<FramedCall> FramedCall::start(const asio::any_io_executor& ex, const PreparedSsh& prepared,
                                     std::string_view script, proc::StdinMode stdin_mode) {
    FramedCall c;
    c.limit_ = FramedCallLimits::time_limit();
    c.marks_ = ScriptMarks::fresh();
    proc::SpawnOptions options = prepared.command.spawn_options(
        login_shell_line(framed_runner(script, c.marks_, c.limit_)), stdin_mode);
    if (stdin_mode == proc::StdinMode::Pipe) {
        // ssh runs it locally once logged in, before the session's output; `echo` and a word
        // of letters, digits and "_" read alike in every local shell ssh may use for it.
        std::string id = random_uuid_v4();
        std::erase(id, '-');
        c.login_mark_ = "___VC_LOGIN_" + id + "___";
        const auto destination = options.args.end() - 2;  // before "user@host" and the line
        options.args.insert(destination, {"-o", "PermitLocalCommand=yes", "-o",
                                          "LocalCommand=echo " + c.login_mark_});
    }
    auto child = proc::Child::spawn(ex, options);
    if (!child) return std::move(child).error();
    // The child lives on the heap because the guard keeps its address: moving the FramedCall must
    // not move the child.
    c.child_ = std::make_unique<proc::Child>(std::move(*child));
    c.guard_ = std::make_shared<Guard>();
    c.guard_->child = c.child_.get();
    // With the default limit this is 300 + 30 = 330 s, so the server's own limit normally ends the
    // command first.
    c.timer_ = std::make_shared<asio::steady_timer>(ex, c.limit_ + kLocalGrace);
    // The handler holds the guard and not the call, which may have been moved or destroyed by the
    // time it runs.
    c.timer_->async_wait([guard = c.guard_](const boost::system::error_code& ec) {
        if (ec) return;
        std::lock_guard lock(guard->mutex);
        // Cancelling cannot stop a handler that is already queued, and that one arrives without an
        // error code. The null child set by disarm() is what stops it.
        if (guard->child == nullptr) return;
        guard->fired = true;
        guard->child->kill(SIGKILL);
    });
    return c;
}

FramedCall::~FramedCall() {
    disarm();
}

void FramedCall::arm_start_grace() {
    grace_timer_ = std::make_shared<asio::steady_timer>(child_->executor(), kStartGrace);
    grace_timer_->async_wait([guard = guard_](const boost::system::error_code& ec) {
        if (ec) return;
        std::lock_guard lock(guard->mutex);
        // Once deliver() has seen the begin mark, a late expiry must not kill a running command.
        if (guard->child == nullptr || guard->runner_started) return;
        guard->start_blocked = true;
        guard->child->kill(SIGKILL);
    });
}

asio::awaitable<Result<FramedCall::Start>> FramedCall::deliver(std::string_view payload) {
    std::size_t login_from = 0;
    std::size_t begin_from = 0;
    const bool begun = co_await child_->read_until(
        [&](std::string_view out) {
            // The predicate sees the output as it grows, so the timer's existence serves as the
            // sign that the login was already noticed; the grace period is armed once and never
            // extended.
            if (!grace_timer_ && !login_mark_.empty() && found_from(out, login_mark_, login_from)) {
                arm_start_grace();
            }
            return found_from(out, marks_.begin, begin_from);
        },
        FramedCallLimits::kMaxOutputBytes);
    bool blocked = false;
    {
        // The lock settles a race between the begin mark and the grace timer. If the timer came
        // first, the child is already killed and the call counts as blocked even if the mark was
        // read; otherwise runner_started keeps the timer from killing it.
        std::lock_guard lock(guard_->mutex);
        blocked = guard_->start_blocked;
        guard_->runner_started = begun && !blocked;
    }
    if (grace_timer_) grace_timer_->cancel();
    if (blocked || !begun) {
        child_->close_stdin();
        co_return blocked ? Start::Blocked : Start::Ended;
    }
    if (!payload.empty()) {
        auto written = co_await child_->write_stdin(payload);
        if (!written) {
            child_->close_stdin();
            co_return std::move(written).error();
        }
    }
    child_->close_stdin();
    co_return Start::Started;
}

asio::awaitable<Result<proc::Output>> FramedCall::collect() {
    auto output = co_await child_->collect(FramedCallLimits::kMaxOutputBytes);
    // Disarmed as soon as the output is in, so a deadline passing later cannot mark a finished
    // call as timed out.
    disarm();
    co_return output;
}

bool FramedCall::timed_out(const Unframed* u) const {
    if (u != nullptr && u->timed_out) return true;
    // The guard outlives disarm(), which clears only its child pointer, so `fired` can still be
    // read after collect().
    if (!guard_) return false;
    std::lock_guard lock(guard_->mutex);
    return guard_->fired;
}

std::string FramedCall::timed_out_text() const {
    return timed_out_error(limit_);
}

Unframed FramedCall::unframe(const proc::Output& o) const {
    return vc::unframe(o.out, o.err, marks_);
}

asio::awaitable<Result<FramedCall::Settled>> FramedCall::settle(Start start,
                                                                const PreparedSsh& prepared,
                                                                const ServerConfig& server,
                                                                std::string_view failure_phrase,
                                                                std::string_view wait_phrase) {
    // Collected before `start` is looked at, so a blocked or ended call is waited for as well.
    auto output = co_await collect();
    const bool change_asked = prepared.askpass && prepared.askpass->asked_password_change();
    if (!output) co_return make_error(std::string(wait_phrase) + output.error().message);
    if (start == Start::Blocked) {
        co_return make_error(std::string(failure_phrase) + start_up_files_blocked_error());
    }
    if (output->over_limit) co_return make_error(output_limit_error());
    Settled settled{unframe(*output), output->exit_code};
    // Must come before the check for a runner that never started: a connection killed by the local
    // deadline may have no begin mark either, and would be reported as a failed login.
    if (timed_out(&settled.framed)) co_return make_error(timed_out_text());
    if (!settled.framed.started) {
        // Tried before the general reason, which would only repeat ssh's own output. This error
        // goes out without `failure_phrase`.
        if (auto refused = host_key_refusal(server, output->exit_code, output->err)) {
            co_return make_error(std::move(*refused));
        }
        if (auto expired = expired_password_refusal(server, settled.framed, change_asked)) {
            co_return make_error(std::string(failure_phrase) + *expired);
        }
        co_return make_error(std::string(failure_phrase) + not_started_reason(*output));
    }
    co_return settled;
}

std::string FramedCall::printed_before_start(const proc::Output& o) const {
    std::string printed = printed_text(o.err);
    if (!printed.empty()) return printed;
    std::string out = o.out;
    // ssh's echo of the login mark is no reason for a failure. If nothing else was printed, the
    // leftover line break is trimmed away and the caller falls back to the exit status.
    if (!login_mark_.empty()) {
        if (const auto at = out.find(login_mark_); at != std::string::npos) {
            out.erase(at, login_mark_.size());
        }
    }
    return printed_text(out);
}

std::string FramedCall::not_started_reason(const proc::Output& o) const {
    std::string printed = printed_before_start(o);
    if (!printed.empty()) return printed;
    if (o.exit_code == kSshFailureStatus) return "ssh ended with exit status 255 without a reason";
    return "The server's login shell did not run the command (exit status " +
           std::to_string(o.exit_code) + ")";
}

std::string FramedCall::not_started_error(const proc::Output& o) const {
    if (o.exit_code == kSshFailureStatus) return ssh_connection_failed_error(not_started_reason(o));
    // Passes only the printed text, since not_started_reason() could return the same "did not run
    // the command" sentence and it would appear twice.
    return shell_did_not_run_error(printed_before_start(o));
}

void FramedCall::disarm() {
    // A moved-from call has no guard and nothing to disarm.
    if (!guard_) return;
    {
        std::lock_guard lock(guard_->mutex);
        // Taking the lock waits for a handler that is in the middle of a kill. The destructor
        // relies on this: the child is destroyed only after no handler can reach it.
        guard_->child = nullptr;
    }
    if (timer_) timer_->cancel();
    if (grace_timer_) grace_timer_->cancel();
}

std::string shell_did_not_run_error(std::string_view err) {
    std::string reason(trim_unicode_space(strip_terminal_escapes(std::string(err))));
    std::string text(kShellDidNotRunText);
    if (!reason.empty()) text += ": " + reason;
    return text;
}

std::string ssh_connection_failed_error(std::string_view ssh_stderr) {
    return "SSH connection failed: " + printed_text(ssh_stderr);
}

std::string start_up_files_blocked_error() {
    return "The account's start-up files or the server's settings did not let the command start "
           "within " +
           std::to_string(FramedCall::kStartGrace.count()) +
           " s of the login (for example ~/.bashrc starting another shell, or an account for "
           "file transfers only); nothing was sent.";
}

std::string output_limit_error() {
    // Both figures come from the constant: 67108864 bytes are shown as 64 MiB. The division drops
    // any fraction, so a limit that is not a whole number of MiB would read too low.
    return "Remote output exceeds " +
           std::to_string(FramedCallLimits::kMaxOutputBytes / (1024 * 1024)) + " MiB (" +
           std::to_string(FramedCallLimits::kMaxOutputBytes) + " bytes); the command was stopped.";
}

}  // namespace vc
