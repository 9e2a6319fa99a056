#pragma once
// One non-interactive remote call: the login-shell line around the runner of ssh/launch, the
// local ssh child, the time limit on the server and a local deadline for a connection that
// hangs with the server out of reach, and the errors every such call shares.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ssh/launch.hpp"
#include "ssh/ssh_command.hpp"
#include "util/process.hpp"
#include "util/result.hpp"

namespace vc {

struct FramedCallLimits {
    // The most output (standard output and error together) one remote command may produce;
    // past it the ssh child is killed and the call fails. Ample for every listing.
    static constexpr std::size_t kMaxOutputBytes = 64 * 1024 * 1024;
    // How long one non-interactive remote command may run (a slow journal, a 32 MiB upload over
    // a slow line) before it is ended on the server and the call fails with
    // "Remote command timed out after N s; it was ended on the server."
    static constexpr std::chrono::seconds kTimeLimit{300};
    // The limit in force (kTimeLimit unless changed, e.g. by a test that must see it pass).
    static std::chrono::seconds time_limit();
    static void set_time_limit(std::chrono::seconds limit);
};

class FramedCall {
public:
    static Result<FramedCall> start(const boost::asio::any_io_executor& ex,
                                    const PreparedSsh& prepared, std::string_view script,
                                    proc::StdinMode stdin_mode);

    FramedCall(FramedCall&&) noexcept = default;
    FramedCall& operator=(FramedCall&&) noexcept = default;
    ~FramedCall();

    proc::Child& child() { return *child_; }

    boost::asio::awaitable<Result<proc::Output>> collect();

    // The call ran out of time, on the server or here.
    bool timed_out(const Unframed* u = nullptr) const;
    std::string timed_out_text() const;

    Unframed unframe(const proc::Output& o) const;

private:
    FramedCall() = default;
    struct Guard {
        std::mutex mutex;
        proc::Child* child = nullptr;
        bool fired = false;
    };
    void disarm();

    std::chrono::seconds limit_{};
    ScriptMarks marks_;
    std::unique_ptr<proc::Child> child_;
    std::shared_ptr<Guard> guard_;
    std::shared_ptr<boost::asio::steady_timer> timer_;
};

// A login shell that could not run the line (or cut it short) leaves no status. That is a
// failure, whatever its own exit status says; only ssh's own 255 stays for the callers, who
// read it as a failed login or a dropped connection.
inline constexpr int kSshFailureStatus = 255;

// "The server's login shell did not run the command[: what it printed]".
inline constexpr std::string_view kShellDidNotRunText =
    "The server's login shell did not run the command";
std::string shell_did_not_run_error(std::string_view err);

// "Remote output exceeds 64 MiB (...); the command was stopped."
std::string output_limit_error();

}  // namespace vc
