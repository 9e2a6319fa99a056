#pragma once
// One non-interactive remote call: the login-shell line around the runner of ssh/launch, the
// local ssh child, the time limit on the server and a local deadline for a connection that
// hangs with the server out of reach, and the errors every such call shares.
//
// A call with a payload (an upload, a save, the passwords of a password change) holds it back
// until the runner's begin mark has come back. Before that, whatever the server runs shares the
// session's input: an account whose ~/.bashrc starts another shell (`exec zsh`) would read the
// payload as its commands and echo a password in its complaints. Such a login never starts the
// runner, so the wait needs a bound that a slow login does not trip: ssh itself prints a mark
// of ours once it has logged in (a LocalCommand), and from then on the runner has kStartGrace
// to start before the call is ended with nothing sent. Where ssh prints no such mark (a
// connection multiplexed through a master from the user's ssh_config, a local shell that cannot
// run `echo`), only the call's own deadline bounds the wait; nothing is sent early either way.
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
    // How long after the login the runner may take to start in a call with a payload. A busy
    // server's zsh or fish login takes well over 5 s to read its start-up files.
    static constexpr std::chrono::seconds kStartGrace{15};

    // With StdinMode::Pipe the call carries a payload: give it to deliver(), never to the
    // child's input directly.
    static Result<FramedCall> start(const boost::asio::any_io_executor& ex,
                                    const PreparedSsh& prepared, std::string_view script,
                                    proc::StdinMode stdin_mode);

    // What became of the runner of a call with a payload.
    enum class Start {
        Started,  // its begin mark came back and the payload was written
        Ended,    // ssh ended first (no login, or a login shell that ran something else)
        Blocked,  // logged in, but the runner did not start within kStartGrace; ssh was ended
    };
    // Waits for the runner to start, then writes `payload`; the input is closed on every way
    // out, so nothing reaches the server unless the runner runs. Error: the write failed (the
    // operating system's text).
    boost::asio::awaitable<Result<Start>> deliver(std::string_view payload);

    // A call with a payload once deliver() is done: what the command made of it.
    struct Settled {
        Unframed framed;
        int exit_code = 0;  // ssh's own
    };
    // Collects the output. Every way the payload did not reach a running command is an error:
    // `failure_phrase` and why (start-up files that kept the command from starting, ssh's or
    // the server's reason), a host key refusal as such, an expired password (told by what the
    // call's askpass was asked), the time and output limits; a wait that failed is
    // `wait_phrase` and the operating system's text.
    boost::asio::awaitable<Result<Settled>> settle(Start start, const PreparedSsh& prepared,
                                                   const ServerConfig& server,
                                                   std::string_view failure_phrase,
                                                   std::string_view wait_phrase);

    FramedCall(FramedCall&&) noexcept = default;
    FramedCall& operator=(FramedCall&&) noexcept = default;
    ~FramedCall();

    proc::Child& child() { return *child_; }

    boost::asio::awaitable<Result<proc::Output>> collect();

    // The call ran out of time, on the server or here.
    bool timed_out(const Unframed* u = nullptr) const;
    std::string timed_out_text() const;

    Unframed unframe(const proc::Output& o) const;

    // For a call whose runner never started (Unframed::started false), why: what ssh or the
    // server printed (standard error, else standard output, our own marks left out), or where
    // nothing was printed, the exit status. Never empty: it follows an action's own phrase
    // ("Upload failed: ").
    std::string not_started_reason(const proc::Output& o) const;
    // The same as an error of its own: "SSH connection failed: {reason}" when ssh gave up by
    // itself (exit status 255), else shell_did_not_run_error(what the server printed). A host
    // key refusal is the caller's to check first (host_key_refusal in ssh/host_key_policy).
    std::string not_started_error(const proc::Output& o) const;

private:
    FramedCall() = default;
    struct Guard {
        std::mutex mutex;
        proc::Child* child = nullptr;
        bool fired = false;
        bool runner_started = false;  // deliver() saw the begin mark
        bool start_blocked = false;   // kStartGrace passed after the login without it
    };
    void arm_start_grace();
    std::string printed_before_start(const proc::Output& o) const;
    void disarm();

    std::chrono::seconds limit_{};
    ScriptMarks marks_;
    std::string login_mark_;  // printed by ssh once logged in; only in calls with a payload
    std::unique_ptr<proc::Child> child_;
    std::shared_ptr<Guard> guard_;
    std::shared_ptr<boost::asio::steady_timer> timer_;
    std::shared_ptr<boost::asio::steady_timer> grace_timer_;
};

// A login shell that could not run the line (or cut it short) leaves no status. That is a
// failure, whatever its own exit status says; only ssh's own 255 stays for the callers, who
// read it as a failed login or a dropped connection.
inline constexpr int kSshFailureStatus = 255;

// "The server's login shell did not run the command[: what it printed]".
inline constexpr std::string_view kShellDidNotRunText =
    "The server's login shell did not run the command";
std::string shell_did_not_run_error(std::string_view err);

// "SSH connection failed: {what ssh printed, trimmed}".
std::string ssh_connection_failed_error(std::string_view ssh_stderr);

// A call with a payload whose runner the account's start-up files kept from starting.
std::string start_up_files_blocked_error();

// "Remote output exceeds 64 MiB (...); the command was stopped."
std::string output_limit_error();

}  // namespace vc
