#include "ssh/framed_call.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"

// GCC 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in some inlined frames and warns about a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vc {
namespace asio = boost::asio;

namespace {

std::atomic<std::int64_t> g_time_limit{FramedCallLimits::kTimeLimit.count()};

// Beyond the remote limit: the login and the watchdog's last words. Only a connection that
// hangs itself needs this side to end the call.
constexpr std::chrono::seconds kLocalGrace{30};

std::string timed_out_error(std::chrono::seconds limit) {
    return "Remote command timed out after " + std::to_string(limit.count()) +
           " s; it was ended on the server.";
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
    auto child = proc::Child::spawn(
        ex, prepared.command.spawn_options(
                login_shell_line(framed_runner(script, c.marks_, c.limit_)), stdin_mode));
    if (!child) return std::move(child).error();
    c.child_ = std::make_unique<proc::Child>(std::move(*child));
    c.guard_ = std::make_shared<Guard>();
    c.guard_->child = c.child_.get();
    c.timer_ = std::make_shared<asio::steady_timer>(ex, c.limit_ + kLocalGrace);
    c.timer_->async_wait([guard = c.guard_](const boost::system::error_code& ec) {
        if (ec) return;
        std::lock_guard lock(guard->mutex);
        if (guard->child == nullptr) return;
        guard->fired = true;
        guard->child->kill(SIGKILL);
    });
    return c;
}

FramedCall::~FramedCall() {
    disarm();
}

asio::awaitable<Result<proc::Output>> FramedCall::collect() {
    auto output = co_await child_->collect(FramedCallLimits::kMaxOutputBytes);
    disarm();
    co_return output;
}

bool FramedCall::timed_out(const Unframed* u) const {
    if (u != nullptr && u->timed_out) return true;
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

void FramedCall::disarm() {
    if (!guard_) return;
    {
        std::lock_guard lock(guard_->mutex);
        guard_->child = nullptr;
    }
    if (timer_) timer_->cancel();
}

std::string shell_did_not_run_error(std::string_view err) {
    std::string reason(trim_unicode_space(strip_terminal_escapes(std::string(err))));
    std::string text(kShellDidNotRunText);
    if (!reason.empty()) text += ": " + reason;
    return text;
}

std::string output_limit_error() {
    return "Remote output exceeds " +
           std::to_string(FramedCallLimits::kMaxOutputBytes / (1024 * 1024)) + " MiB (" +
           std::to_string(FramedCallLimits::kMaxOutputBytes) + " bytes); the command was stopped.";
}

}  // namespace vc
