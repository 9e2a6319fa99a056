/*
 * Runs commands, a system probe, file uploads and password changes on a server by starting the
 * local ssh client as a child process. An operation first builds the ssh command line, then wraps
 * its remote script in marks through FramedCall, feeds or closes standard input, collects the
 * output and splits it by the marks into streams and a status. The status the remote runner
 * reports comes before ssh's own exit code, which only stands in when no report arrived. Results
 * are judged in a fixed order: output over the limit, then time run out, then refusal or failure.
 * The time limit is the one piece of state the calls share; a prepared login has to stay alive
 * until its ssh child has ended.
 */
#include "ssh/exec.hpp"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "collector/proc.hpp"
#include "collector/text.hpp"
#include "protocol/json_writer.hpp"
#include "secrets/vault.hpp"
#include "ssh/host_address.hpp"
#include "ssh/host_key_policy.hpp"
#include "ssh/launch.hpp"
#include "ssh/login.hpp"
#include "ssh/quote.hpp"
#include "ssh/remote_file.hpp"
#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"
#include "util/utf8.hpp"

// GCC 12 pairs the coroutine frame's sized operator delete with the wrong allocation function
// in some inlined frames and warns about a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vc {
namespace asio = boost::asio;

// The exports ask programs for colour although the call is not interactive. The text ends in a
// separator, so wrap_command can append the directory change directly, and inside __vc_ls the word
// command keeps ls from resolving to a function of that name.
const std::string_view SshExecutor::kWrapperHead =
    R"VC(export TERM=xterm-256color CLICOLOR_FORCE=1 FORCE_COLOR=1 COLORTERM=truecolor SYSTEMD_COLORS=1 GCC_COLORS=auto GIT_CONFIG_PARAMETERS="'color.ui=always'"; shopt -s expand_aliases 2>/dev/null; __vc_ls() { if command ls --color=always -d / >/dev/null 2>&1; then command ls --color=always "$@"; else command ls -G "$@"; fi; }; alias ls=__vc_ls; alias grep='grep --color=always'; )VC";

// The status is saved first because echo would overwrite $?. pwd runs in the same shell as the
// command, so a cd made by the command shows up here. A command that calls exit itself never
// reaches this tail, and run_wrapped then finds no marker.
const std::string_view SshExecutor::kWrapperTail =
    R"VC(; __EC=$?; echo -n "___VC_CWD___:$(pwd)"; exit $__EC)VC";

// The labels are a contract with parse_probe_output, which matches them as line prefixes, so
// change both together. MEM_INFO and LOADAVG_INFO are followed by raw lines instead of a value on
// the same line. os-release is sourced inside $(...), a subshell, so its variables do not leak
// into the rest. df -k counts in KiB, while lsblk -b gives bytes.
const std::string_view SshExecutor::kProbeScript =
    R"VC(echo "===SYSINFO_START==="; echo "HOSTNAME:$(hostname 2>/dev/null || uname -n)"; echo "OS_NAME:$(. /etc/os-release 2>/dev/null && echo "$NAME" || uname -s)"; echo "OS_VERSION:$(. /etc/os-release 2>/dev/null && echo "$VERSION" || uname -r)"; echo "KERNEL:$(uname -r)"; echo "ARCH:$(uname -m)"; echo "UPTIME:$(cat /proc/uptime 2>/dev/null | cut -d' ' -f1 || echo 0)"; echo "CPU_CORES:$(nproc 2>/dev/null || grep -c ^processor /proc/cpuinfo 2>/dev/null || echo 1)"; echo "CPU_MODEL:$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | xargs || echo 'Generic CPU')"; echo "MEM_INFO:"; cat /proc/meminfo 2>/dev/null | head -n 10; echo "DISK_RAW:$(df -Pk / 2>/dev/null | tail -n 1)"; echo "LSBLK_SIZE:$(lsblk -b -d -n -o SIZE 2>/dev/null | awk '{s+=$1} END {print s}')"; echo "LOADAVG_INFO:"; cat /proc/loadavg 2>/dev/null; echo "===SYSINFO_END===")VC";

namespace {

// Two passes: single bytes first (controls, DEL, the plain space), then a test at each byte offset
// for a longer Unicode space starting there.
bool has_space_or_control(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == ' ') return true;
    }
    // Any other Unicode white space (NBSP, ideographic space, ...) splits just as well for a
    // shell or a resolver that sees it; refuse it too.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (unicode_space_prefix(s.substr(i)) > 0) return true;
    }
    return false;
}

// ssh would read an argument that starts with '-' as an option, and the user name is the start of
// the destination argument. An empty string passes this test.
bool bad_destination_part(std::string_view s) {
    return (!s.empty() && s.front() == '-') || has_space_or_control(s);
}

std::string trimmed(std::string_view s) {
    return std::string(trim_unicode_space(s));
}

// "readable as text": set and valid UTF-8.
const char* env_text(const char* name) {
    // The pointer leads into the process environment and is good only until that variable changes,
    // so copy the text at once as expand_key_path does.
    const char* v = std::getenv(name);
    if (v == nullptr || !utf8::is_valid(v)) return nullptr;
    return v;
}

std::string exec_failure(const std::string& e) {
    return "Failed to invoke local SSH client: " + e + ". Ensure OpenSSH is installed.";
}

// The directory change of the wrapper. The default "~" cannot be quoted into a working tilde,
// so it fails and falls back to the home directory; any other directory must be entered or
// nothing runs. "~/..." lies in the home directory as it does for a shell; "-" is the
// directory of that name, which cd would take for the previous directory even after "--".
std::string cd_step(std::string_view w) {
    // The part after || is a bare cd, which goes to the home directory. There is no exit here, so
    // the command runs in this case whatever cd returns.
    if (w == SshExecutor::kDefaultCwd) return "cd " + shell_quote(w) + " 2>/dev/null || cd";
    std::string target;
    if (w.starts_with("~/")) {
        // $HOME stays outside the quoted part so that the remote shell expands it, while the rest
        // is taken literally: "~/my dir" enters the directory "my dir" below home, space included.
        target = "\"$HOME\"/" + shell_quote(w.substr(2));
    } else if (w == "-") {
        target = "./-";
    } else {
        target = shell_quote(w);
    }
    // The "--" keeps a directory name such as "-x" from being read as an option. The exit ends the
    // script before the command and before the tail, so a failed cd gives its own status and no
    // directory marker.
    return "cd -- " + target + " || exit $?";
}

std::string output_limit_error() {
    return "Remote output exceeds " + std::to_string(SshExecutor::kMaxOutputBytes / (1024 * 1024)) +
           " MiB (" + std::to_string(SshExecutor::kMaxOutputBytes) +
           " bytes); the command was stopped.";
}

// Process-wide and atomic, since calls may read it on one thread while another sets it.
std::atomic<std::int64_t> g_time_limit{SshExecutor::kTimeLimit.count()};

// Beyond the remote limit: the login and the watchdog's last words. Only a connection that
// hangs itself needs this side to end the call.
constexpr std::chrono::seconds kLocalGrace{30};

std::string timed_out_error(std::chrono::seconds limit) {
    return "Remote command timed out after " + std::to_string(limit.count()) +
           " s; it was ended on the server.";
}

// One non-interactive call: the login-shell line around the runner, the local ssh child, and
// a local deadline for a connection that hangs with the server out of reach.
class FramedCall {
public:
    // The limit is read once and serves the remote runner, the local timer and the error text, so
    // a change in mid-call cannot make them disagree. If the spawn fails, no guard exists yet and
    // the destructor has nothing to disarm.
    static Result<FramedCall> start(const asio::any_io_executor& ex, const PreparedSsh& prepared,
                                    std::string_view script, proc::StdinMode stdin_mode) {
        FramedCall c;
        c.limit_ = SshExecutor::time_limit();
        c.marks_ = ScriptMarks::fresh();
        auto child = proc::Child::spawn(
            ex, prepared.command.spawn_options(
                    login_shell_line(framed_runner(script, c.marks_, c.limit_)), stdin_mode));
        if (!child) return std::move(child).error();
        // The child lives on the heap so that its address survives moves of the FramedCall; the
        // guard keeps that raw address.
        c.child_ = std::make_unique<proc::Child>(std::move(*child));
        c.guard_ = std::make_shared<Guard>();
        c.guard_->child = c.child_.get();
        // The local deadline lies 30 s beyond the remote one: with a limit of 60 s the server ends
        // the command at 60 and this side kills ssh at 90.
        c.timer_ = std::make_shared<asio::steady_timer>(ex, c.limit_ + kLocalGrace);
        // The handler holds its own reference to the guard and never touches the FramedCall, which
        // may have been moved or destroyed by the time it runs.
        c.timer_->async_wait([guard = c.guard_](const boost::system::error_code& ec) {
            if (ec) return;
            std::lock_guard lock(guard->mutex);
            // Cancelling cannot take back a handler that is already queued. A null child tells
            // such a late handler that the call is over.
            if (guard->child == nullptr) return;
            // Set before the kill, so that whoever sees the child end also finds the timeout as
            // the reason.
            guard->fired = true;
            guard->child->kill(SIGKILL);
        });
        return c;
    }

    FramedCall(FramedCall&&) noexcept = default;
    FramedCall& operator=(FramedCall&&) noexcept = default;
    // Disarming comes before the members are destroyed, or the timer could kill through a pointer
    // to a freed child. A moved-from object has no guard and passes through disarm untouched.
    ~FramedCall() { disarm(); }

    proc::Child& child() { return *child_; }

    // Disarms as soon as the child's output is in, so the timer cannot hit a finished call. The
    // guard's fired flag survives that, and timed_out() can still be asked afterwards. Callers
    // check over_limit before they use the output.
    asio::awaitable<Result<proc::Output>> collect() {
        auto output = co_await child_->collect(SshExecutor::kMaxOutputBytes);
        disarm();
        co_return output;
    }

    // The call ran out of time, on the server or here.
    bool timed_out(const Unframed* u = nullptr) const {
        // The runner's report counts first, then the local timer. Without an Unframed, as after a
        // failed write to the child, only the local timer can answer.
        if (u != nullptr && u->timed_out) return true;
        if (!guard_) return false;
        std::lock_guard lock(guard_->mutex);
        return guard_->fired;
    }
    std::string timed_out_text() const { return timed_out_error(limit_); }

    // The vc:: is needed because the member's name hides the free function of the same name.
    Unframed unframe(const proc::Output& o) const { return vc::unframe(o.out, o.err, marks_); }

private:
    FramedCall() = default;
    // Shared by the call and its timer handler; the mutex covers both fields. The child pointer
    // does not own anything and is null before arming and after disarming.
    struct Guard {
        std::mutex mutex;
        proc::Child* child = nullptr;
        bool fired = false;
    };
    // Clears the pointer under the lock before cancelling, which also stops a handler that cancel
    // comes too late for. Running it twice does no harm, and that happens: collect calls it and
    // the destructor calls it again.
    void disarm() {
        if (!guard_) return;
        {
            std::lock_guard lock(guard_->mutex);
            guard_->child = nullptr;
        }
        if (timer_) timer_->cancel();
    }

    std::chrono::seconds limit_{};
    ScriptMarks marks_;
    std::unique_ptr<proc::Child> child_;
    std::shared_ptr<Guard> guard_;
    std::shared_ptr<asio::steady_timer> timer_;
};

// A login shell that could not run the line (or cut it short) leaves no status. That is a
// failure, whatever its own exit status says; only ssh's own 255 stays for the callers, who
// read it as a failed login or a dropped connection.
constexpr int kSshFailureStatus = 255;

// Escapes go before the trim, since white space at the edges may sit behind them. An empty error
// stream leaves the plain sentence without a colon.
std::string shell_did_not_run_error(std::string_view err) {
    std::string reason(trim_unicode_space(strip_terminal_escapes(std::string(err))));
    std::string text = "The server's login shell did not run the command";
    if (!reason.empty()) text += ": " + reason;
    return text;
}

// Converting a double outside the target's range is undefined, so the ends are handled first. The
// bound is 2^64, the first double that no longer fits. Fractions are cut off: 12345.67 becomes
// 12345.
std::uint64_t saturating_u64(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::optional<double> parse_f64(std::string_view t) {
    if (t.empty()) return std::nullopt;
    std::string_view body = t;
    // from_chars accepts no leading plus, so one is removed here; "+-1" and "++1" are still
    // refused.
    if (body.front() == '+') {
        body.remove_prefix(1);
        if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow alike; the sign of the text tells which.
        const bool neg = body.front() == '-';
        bool big = false;
        for (char c : body) {
            if (c == 'e' || c == 'E') break;
            if (c >= '1' && c <= '9') {
                big = true;
                break;
            }
            if (c == '.') break;
        }
        if (ptr != body.data() + body.size()) return std::nullopt;
        return big ? (neg ? -HUGE_VAL : HUGE_VAL) : 0.0;
    }
    // The number must fill the whole text, so "12.5s" gives nothing rather than 12.5.
    if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

void SshExecResult::serialize(std::string& out) const {
    // The object writer and the value functions append to the same string, so each value has to be
    // written directly after its key.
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

proc::SpawnOptions SshCommand::spawn_options(std::string remote_command,
                                             proc::StdinMode stdin_mode) const {
    proc::SpawnOptions o;
    o.program = program;
    o.args = args;
    // The remote command goes after the destination, which build_base_ssh_command puts last; ssh
    // takes what follows the destination as the command to run.
    o.args.push_back(std::move(remote_command));
    o.env = env;
    o.stdin_mode = stdin_mode;
    return o;
}

// ---------------------------------------------------------------------------------------------
// Command line

std::chrono::seconds SshExecutor::time_limit() {
    return std::chrono::seconds(g_time_limit.load());
}

// Takes effect for calls started afterwards, since a running call keeps the limit it read at its
// start.
void SshExecutor::set_time_limit(std::chrono::seconds limit) {
    g_time_limit.store(limit.count());
}

Result<void> SshExecutor::check_destination(const ServerConfig& server) {
    if (bad_destination_part(server.host)) return make_error("Invalid SSH host.");
    if (bad_destination_part(server.username)) return make_error("Invalid SSH username.");
    return {};
}

// One of the two secrets is enough. For the id "7" the keys are server_7_pwd and
// server_7_passphrase. With neither found the result is empty, and build_base_ssh_command then
// turns prompting off.
std::optional<AskpassSecrets> SshExecutor::find_secret(std::string_view server_id) {
    auto lookup = [](const std::string& key) -> std::optional<SecretString> {
        // A throwing vault counts as having no such secret. Each lookup is caught separately, so
        // trouble with one key does not lose the other.
        try {
            return SecretsVault::get_secret(key);
        } catch (...) {
            return std::nullopt;
        }
    };
    const std::string id(server_id);
    AskpassSecrets found;
    found.password = lookup("server_" + id + "_pwd");
    found.passphrase = lookup("server_" + id + "_passphrase");
    if (!found.password && !found.passphrase) return std::nullopt;
    return found;
}

// Only "~/" and "~\" are expanded; "~bob/key" comes back as it is. Dropping just the tilde keeps
// the separator: with a home of /home/u, "~/.ssh/k" becomes /home/u/.ssh/k. Without a usable home
// the path is returned unchanged.
std::string SshExecutor::expand_key_path(std::string_view key_path) {
    if (key_path.size() >= 2 && key_path[0] == '~' && (key_path[1] == '/' || key_path[1] == '\\')) {
        const char* home = env_text("USERPROFILE");
        if (home == nullptr) home = env_text("HOME");
        if (home != nullptr && *home != '\0') {
            std::string out(home);
            out.append(key_path.substr(1));
            return out;
        }
    }
    return std::string(key_path);
}

Result<PreparedSsh> SshExecutor::build_base_ssh_command(const ServerConfig& server) {
    if (auto ok = check_destination(server); !ok) return std::move(ok).error();
    PreparedSsh p;
    auto& args = p.command.args;
    // Connecting may take 10 s. On an open connection ssh gives up after three unanswered probes
    // sent 15 s apart, about 45 s of silence. ssh keeps the first value it sees for most options,
    // so the order of the option groups matters.
    args = {"-p", std::to_string(server.port), "-o", "ConnectTimeout=10",
            "-o", "ServerAliveInterval=15",    "-o", "ServerAliveCountMax=3"};
    const auto host_keys = host_key_options();
    args.insert(args.end(), host_keys.begin(), host_keys.end());
    if (auto secret = find_secret(server.id)) {
        const auto login = saved_secret_login_options(server.auth_type);
        args.insert(args.end(), login.begin(), login.end());
        // The askpass object belongs to the PreparedSsh, which must outlive the login; callers
        // reset it after collect() returns, when ssh can ask for nothing more. If creating it
        // fails, the command simply gets no extra environment.
        p.askpass = AskpassScript::create(std::move(*secret));
        if (p.askpass) p.command.env = p.askpass->environment();
    } else {
        // With no saved secret nobody can answer a prompt, so ssh is told to fail instead of
        // asking.
        args.insert(args.end(), {"-o", "BatchMode=yes"});
    }
    if (server.key_path) {
        std::string key = expand_key_path(*server.key_path);
        struct stat st {};
        // A key file that cannot be found is left out without an error, and ssh goes on with the
        // identities it would use anyway.
        if (!key.empty() && ::stat(key.c_str(), &st) == 0) {
            args.emplace_back("-i");
            args.push_back(std::move(key));
        }
    }
    // Must stay the last argument, because spawn_options appends the remote command right behind
    // it.
    args.push_back(server.username + "@" + bare_host(server.host));
    return p;
}

// ---------------------------------------------------------------------------------------------
// Remote commands

std::string SshExecutor::wrap_command(std::string_view command, std::string_view working_dir) {
    std::string wrapper;
    // The extra 96 bytes are room for the tail and the words around the directory; a longer quoted
    // path only costs a reallocation.
    wrapper.reserve(kWrapperHead.size() + command.size() + working_dir.size() + 96);
    wrapper.append(kWrapperHead);
    wrapper.append(cd_step(working_dir));
    // The semicolon closes the || list of the cd step. Past it the command runs unless that step
    // has already left the script.
    wrapper.append("; ");
    wrapper.append(command);
    wrapper.append(kWrapperTail);
    return wrapper;
}

namespace {

// exec_command's call, with whether the runner reported the script's status.
struct WrappedRun {
    // When status_reported is false, exit_code is that of the local ssh process. The two callers
    // treat that case differently: exec_command lets only 255 through, probe_server fails here
    // only on 0.
    SshExecResult result;
    bool status_reported = false;
};

// The arguments are taken by value because the coroutine suspends, and references could outlive
// what the caller passed.
asio::awaitable<Result<WrappedRun>> run_wrapped(ServerConfig server, std::string command,
                                                std::string w) {
    auto prepared = SshExecutor::build_base_ssh_command(server);
    if (!prepared) co_return std::move(prepared).error();

    const auto ex = co_await asio::this_coro::executor;
    auto call = FramedCall::start(ex, *prepared, SshExecutor::wrap_command(command, w),
                                  proc::StdinMode::Null);
    if (!call) co_return make_error(exec_failure(call.error().message));
    auto output = co_await call->collect();
    prepared->askpass.reset();
    if (!output) co_return make_error(exec_failure(output.error().message));
    // Tested before unframing, since output that was cut short need not hold the closing marks.
    if (output->over_limit) co_return make_error(output_limit_error());
    // ssh's own refusal, before anything ran remotely (which would have printed the runner's
    // marks): the reason to trust the key, not an empty result.
    if (output->out.empty()) {
        if (auto refused = host_key_refusal(server, output->exit_code, output->err)) {
            co_return make_error(std::move(*refused));
        }
    }
    const Unframed framed = call->unframe(*output);
    if (call->timed_out(&framed)) co_return make_error(call->timed_out_text());

    WrappedRun run;
    run.status_reported = framed.status.has_value();
    SshExecResult& r = run.result;
    // Bytes that are not valid UTF-8 are replaced here, so the text can go into JSON later.
    r.stdout = utf8::decode_lossy(framed.out);
    r.stderr = utf8::decode_lossy(framed.err);
    r.exit_code = framed.status.value_or(output->exit_code);
    // The last marker is the wrapper's own; the command may have printed the same text earlier.
    const auto p = r.stdout.rfind(SshExecutor::kCwdMarker);
    if (p != std::string::npos) {
        // trimmed() returns a copy, which is needed because the next line cuts off the bytes the
        // view points to. Output of "hi", a newline, the marker and "/tmp" leaves "hi" with its
        // newline in stdout and "/tmp" in cwd.
        r.cwd = trimmed(std::string_view(r.stdout).substr(p + SshExecutor::kCwdMarker.size()));
        r.stdout.resize(p);
    } else {
        // No marker means the script ended before its tail, through a failed cd or an exit in the
        // command. The requested directory is reported back.
        r.cwd = w;
    }
    co_return run;
}

}  // namespace

asio::awaitable<Result<SshExecResult>> SshExecutor::exec_command(
    ServerConfig server, std::string command, std::optional<std::string> working_dir) {
    if (auto ok = check_no_nul(command, "Command"); !ok) co_return std::move(ok).error();
    if (working_dir) {
        if (auto ok = check_no_nul(*working_dir, "Working directory"); !ok) {
            co_return std::move(ok).error();
        }
    }
    std::string w = working_dir ? *working_dir : std::string(kDefaultCwd);
    // Answered here without a connection, and only when it is the whole command: " clear "
    // matches, "clear; ls" goes to the server. The directory is returned as given and not checked.
    if (trim_unicode_space(command) == "clear") {
        co_return SshExecResult{std::string(kClearScreen), "", 0, w};
    }
    auto run = co_await run_wrapped(std::move(server), std::move(command), std::move(w));
    if (!run) co_return std::move(run).error();
    if (!run->status_reported && run->result.exit_code != kSshFailureStatus) {
        co_return make_error(shell_did_not_run_error(run->result.stderr));
    }
    co_return std::move(run->result);
}

asio::awaitable<Result<void>> SshExecutor::upload_file(ServerConfig server, std::string remote_path,
                                                       std::string bytes,
                                                       std::optional<std::string> expected_sha256) {
    if (auto ok = check_no_nul(remote_path, "Remote path"); !ok) co_return std::move(ok).error();
    // A malformed expected state is refused before connecting, so nothing on the server is
    // touched.
    if (expected_sha256 && !is_expected_file_state(*expected_sha256)) {
        co_return make_error(std::string(kBadExpectedHashError));
    }
    auto prepared = build_base_ssh_command(server);
    if (!prepared) co_return std::move(prepared).error();
    const auto ex = co_await asio::this_coro::executor;
    auto call = FramedCall::start(ex, *prepared,
                                  replace_file_command(remote_path, bytes.size(), expected_sha256),
                                  proc::StdinMode::Pipe);
    if (!call) {
        co_return make_error("Failed to invoke SSH for file transfer: " + call.error().message);
    }
    // An empty file sends nothing; closing standard input below is then all the remote side sees.
    if (!bytes.empty()) {
        auto written = co_await call->child().write_stdin(bytes);
        if (!written) {
            // A write also fails when the local deadline has killed ssh, so the timeout is asked
            // about first and named as the real cause.
            if (call->timed_out()) co_return make_error(call->timed_out_text());
            // The child is left to end by itself (and reaped when it does).
            co_return make_error("Failed to stream file data over SSH: " + written.error().message);
        }
    }
    // Must come before collect: a remote reader waiting for end of input would otherwise keep the
    // call open until the time limit.
    call->child().close_stdin();
    auto output = co_await call->collect();
    prepared->askpass.reset();
    if (!output) co_return make_error("SSH transfer wait error: " + output.error().message);
    if (output->over_limit) co_return make_error(output_limit_error());
    const Unframed framed = call->unframe(*output);
    if (call->timed_out(&framed)) co_return make_error(call->timed_out_text());
    const int status = framed.status.value_or(output->exit_code);
    // This status means a conflict only if the caller named an expected state. Otherwise it falls
    // through to the general failure below.
    if (status == kFileChangedStatus && expected_sha256) {
        co_return make_error(std::string(kFileChangedError));
    }
    if (auto refused = host_key_refusal(server, output->exit_code, output->err)) {
        co_return make_error(std::move(*refused));
    }
    if (status != 0) {
        co_return make_error("Upload failed: " +
                             strip_terminal_escapes(utf8::decode_lossy(framed.err)));
    }
    // Reaching this point with no reported status means the 0 was ssh's own, which does not show
    // that the upload script ran.
    if (!framed.status)
        co_return make_error("Upload failed: " + shell_did_not_run_error(framed.err));
    co_return Result<void>{};
}

// ---------------------------------------------------------------------------------------------
// System probe

asio::awaitable<Result<std::pair<SystemInfo, LiveMetrics>>> SshExecutor::probe_server(
    ServerConfig server) {
    // Copied out now because server is moved into the call on the next line.
    const std::string host = bare_host(server.host);
    auto run = co_await run_wrapped(std::move(server), std::string(kProbeScript),
                                    std::string(kDefaultCwd));
    if (!run) co_return std::move(run).error();
    // A login that ran nothing and said so by its status (a login shell of /bin/false) fails
    // as the probe's own failure does; one that ran nothing and claims success is no answer.
    if (!run->status_reported && run->result.exit_code == 0) {
        co_return make_error(shell_did_not_run_error(run->result.stderr));
    }
    const SshExecResult* r = &run->result;
    // A nonzero status alone does not fail the probe. If some output arrived it is parsed, and
    // missing values fall back to their defaults.
    if (r->exit_code != 0 && r->stdout.empty()) {
        co_return make_error("SSH probe failed with exit code " + std::to_string(r->exit_code) +
                             ": " + strip_terminal_escapes(r->stderr));
    }
    // Escapes are removed first, since one at the start of a line would hide the label from the
    // prefix test.
    co_return parse_probe_output(host, strip_terminal_escapes(r->stdout));
}

// Reads the probe text line by line. Defaults are set up front, and a line that is missing, empty
// or unknown leaves them alone. Two flags remember whether unlabelled lines belong to the memory
// or the load section.
std::pair<SystemInfo, LiveMetrics> SshExecutor::parse_probe_output(std::string_view host,
                                                                   std::string_view output) {
    std::string hostname(host), os_name = "Linux", os_version, kernel, arch = "x86_64";
    std::string cpu_model = "Generic CPU";
    std::uint64_t uptime = 0, df_total = 0, disk_used = 0, lsblk_total = 0;
    std::uint32_t cores = 1;
    std::string mem_text, load_line;
    bool mem_on = false, load_on = false;

    auto take = [](std::string_view t, std::string_view key, std::string_view& rest) {
        if (!t.starts_with(key)) return false;
        rest = t.substr(key.size());
        return true;
    };
    auto set_if = [](std::string& field, std::string_view value) {
        if (!value.empty()) field.assign(value);
    };

    collector::LineReader lines(output);
    std::string_view line;
    while (lines.next(line)) {
        const std::string_view t = trim_unicode_space(line);
        std::string_view rest;
        if (take(t, "HOSTNAME:", rest)) {
            set_if(hostname, trim_unicode_space(rest));
        } else if (take(t, "OS_NAME:", rest)) {
            set_if(os_name, trim_unicode_space(rest));
        } else if (take(t, "OS_VERSION:", rest)) {
            set_if(os_version, trim_unicode_space(rest));
        } else if (take(t, "KERNEL:", rest)) {
            set_if(kernel, trim_unicode_space(rest));
        } else if (take(t, "ARCH:", rest)) {
            if (!trim_unicode_space(rest).empty()) arch.assign(rest);
        } else if (take(t, "UPTIME:", rest)) {
            // Uptime arrives with a fraction and is cut to whole seconds; text that is no number
            // counts as 0.
            const auto v = parse_f64(trim_unicode_space(rest));
            uptime = v ? saturating_u64(*v) : 0;
        } else if (take(t, "CPU_CORES:", rest)) {
            const auto v = collector::parse_u32(trim_unicode_space(rest));
            // Never below 1, because the load is divided by it further down.
            cores = (v && *v != 0) ? *v : 1;
        } else if (take(t, "CPU_MODEL:", rest)) {
            set_if(cpu_model, trim_unicode_space(rest));
        } else if (take(t, "DISK_RAW:", rest)) {
            std::vector<std::string_view> fields;
            collector::TokenReader tokens(rest);
            std::string_view tok;
            while (tokens.next(tok)) fields.push_back(tok);
            // The columns are file system, total, used and available, in KiB. "/dev/sda1 100 40 60
            // 40% /" gives a total of 102400 bytes and 40960 used. A shorter line leaves both at
            // 0.
            if (fields.size() >= 4) {
                if (auto v = collector::parse_u64(fields[1]))
                    df_total = collector::kib_to_bytes(*v);
                if (auto v = collector::parse_u64(fields[2]))
                    disk_used = collector::kib_to_bytes(*v);
            }
        } else if (take(t, "LSBLK_SIZE:", rest)) {
            lsblk_total = collector::parse_u64(trim_unicode_space(rest)).value_or(0);
        } else if (take(t, "MEM_INFO:", rest)) {
            mem_on = true;
            load_on = false;
            // Skips the reset at the end of the loop, which would close the section just opened.
            continue;
        } else if (take(t, "LOADAVG_INFO:", rest)) {
            mem_on = false;
            load_on = true;
            continue;
        } else {
            if (mem_on) {
                if (t.starts_with("Mem") || t.starts_with("Swap")) {
                    mem_text.append(line);
                    mem_text.push_back('\n');
                }
            } else if (load_on && !t.empty()) {
                // With no load line printed, the end marker is the next text in this section and
                // must not be taken for the load. The first accepted line closes the section.
                if (!t.starts_with("===")) {
                    load_line.assign(t);
                    load_on = false;
                }
            }
            continue;
        }
        // Every key line ends both sections.
        mem_on = load_on = false;
    }

    const MemInfo mem = ProcParser::parse_meminfo(mem_text);
    const LoadAvg load = load_line.empty() ? LoadAvg{} : ProcParser::parse_loadavg(load_line);
    // The root file system's size is preferred; the sum of the disks stands in only when df gave
    // nothing.
    const std::uint64_t disk_total = df_total != 0 ? df_total : lsblk_total;

    // An estimate from the one-minute load per core, not a measurement: a load of 1.5 on 4 cores
    // gives 37.5 percent. It is held between 0.5 and 100, so an idle server, or one without a load
    // line, shows 0.5.
    float cpu = load.load_1m / static_cast<float>(cores) * 100.0f;
    if (cpu < 0.5f) cpu = 0.5f;
    if (cpu > 100.0f) cpu = 100.0f;
    const float ram_percent = mem.mem_total == 0 ? 0.0f
                                                 : static_cast<float>(mem.mem_used) /
                                                       static_cast<float>(mem.mem_total) * 100.0f;
    const float disk_percent =
        disk_total == 0 ? 0.0f
                        : static_cast<float>(disk_used) / static_cast<float>(disk_total) * 100.0f;

    SystemInfo info;
    info.hostname = std::move(hostname);
    info.os_name = std::move(os_name);
    info.os_version = std::move(os_version);
    info.kernel = std::move(kernel);
    info.arch = std::move(arch);
    info.uptime_seconds = uptime;
    info.cpu_model = std::move(cpu_model);
    info.cpu_cores = cores;
    info.ram_total_bytes = mem.mem_total;
    info.disk_total_bytes = disk_total;
    info.disk_used_bytes = disk_used;
    // This is the host string the caller passed, not an address looked up, so it may be a name.
    info.primary_ip = std::string(host);

    LiveMetrics m;
    m.timestamp = Timestamp::now();
    m.cpu_percent = cpu;
    m.ram_used_bytes = mem.mem_used;
    m.ram_total_bytes = mem.mem_total;
    m.ram_percent = ram_percent;
    m.swap_used_bytes = mem.swap_used;
    m.swap_total_bytes = mem.swap_total;
    m.disk_used_bytes = disk_used;
    m.disk_total_bytes = df_total;
    m.disk_percent = disk_percent;
    // The probe reads no network counters, and a rate would need two samples.
    m.net_rx_bytes_per_sec = 0;
    m.net_tx_bytes_per_sec = 0;
    m.load_avg_1m = load.load_1m;
    m.load_avg_5m = load.load_5m;
    m.load_avg_15m = load.load_15m;
    m.process_count = load.process_total;
    return {std::move(info), std::move(m)};
}

// ---------------------------------------------------------------------------------------------
// Password change

bool SshExecutor::is_valid_target_username(std::string_view name) {
    // Directory accounts ("user@realm", "DOMAIN\user") are real targets; what is refused is
    // what would break the "user:password" line of chpasswd, make the name an option, or
    // split it into two words.
    if (name.empty() || name.front() == '-' || name.find(':') != std::string_view::npos) {
        // chpasswd splits its line at the first colon: a name of "bob:x" would set the password of
        // bob to text beginning with "x:".
        return false;
    }
    return !has_space_or_control(name) && !utf8::has_control_character(name);
}

// The script reads the current password, then the new one, and picks a way: as root, through sudo
// without a password, through sudo with the current password, or plain passwd. The first two try
// chpasswd, then usermod with a hash made by openssl, then passwd, going on only when the step
// before failed.
std::string SshExecutor::password_change_script(std::string_view target_user) {
    // Runs as the single-quoted argument of sh -c, so every single quote inside is written as
    // '\'' : the name is quoted once for the inner sh and once more for the outer quotes.
    // Neither password ever becomes an argument of a program: printf is a shell builtin, and
    // chpasswd, passwd, sudo -S and openssl passwd -stdin read them from their standard input.
    const std::string assignment = "TARGET=" + shell_quote(target_user);
    const std::string outer = shell_quote(assignment);
    // The quote opened here is closed by the last line of the raw text below, so that text must
    // not contain a bare single quote; one would end the argument of sh -c early.
    std::string s = "sh -c '\n";
    // shell_quote adds its own outer quotes, which are dropped because the text already stands
    // inside the quotes of sh -c. For bob the line becomes TARGET='\''bob'\'', which the inner
    // shell reads as TARGET='bob'.
    s.append(std::string_view(outer).substr(1, outer.size() - 2));
    // In the text that follows, IFS= and read -r keep leading spaces and backslashes of the
    // passwords. The FIFO's background writer blocks until something opens the other end; if sudo
    // refuses, nothing does, so the writer is killed and waited for before the directory is
    // removed.
    s.append("\n");
    // The sudo branch gives sudo one line, the current password, so a wrong one costs one
    // attempt and sudo then stops at the end of its input. The "user:new" line waits in a
    // private FIFO that only the command sudo runs opens, after sudo has let it run: a failed
    // authentication never sees it. passwd is tried after sudo only when sudo failed for
    // another reason than the password (a non-sudoer changing their own password).
    s.append(R"VC(IFS= read -r CURR_PWD
IFS= read -r NEW_PWD

if [ "$(id -u)" -eq 0 ]; then
    printf "%s:%s\n" "$TARGET" "$NEW_PWD" | chpasswd 2>/dev/null || \
    (command -v openssl >/dev/null 2>&1 && HASH="$(printf "%s\n" "$NEW_PWD" | openssl passwd -6 -stdin)" && usermod -p "$HASH" "$TARGET" 2>/dev/null) || \
    printf "%s\n%s\n" "$NEW_PWD" "$NEW_PWD" | passwd "$TARGET"
elif sudo -n true 2>/dev/null; then
    printf "%s:%s\n" "$TARGET" "$NEW_PWD" | sudo chpasswd 2>/dev/null || \
    (command -v openssl >/dev/null 2>&1 && HASH="$(printf "%s\n" "$NEW_PWD" | openssl passwd -6 -stdin)" && sudo usermod -p "$HASH" "$TARGET" 2>/dev/null) || \
    printf "%s\n%s\n" "$NEW_PWD" "$NEW_PWD" | sudo passwd "$TARGET"
elif [ -n "$CURR_PWD" ]; then
    VC_DIR="$(umask 077 && mktemp -d)" || exit 1
    mkfifo -m 600 "$VC_DIR/line" || { rmdir "$VC_DIR"; exit 1; }
    printf "%s:%s\n" "$TARGET" "$NEW_PWD" > "$VC_DIR/line" &
    VC_WRITER=$!
    VC_ERR="$(printf "%s\n" "$CURR_PWD" | LC_ALL=C sudo -S -k -p "" -- sh -c "chpasswd < \"\$1\"" _ "$VC_DIR/line" 2>&1 >/dev/null)"
    VC_RC=$?
    kill "$VC_WRITER" 2>/dev/null
    wait "$VC_WRITER" 2>/dev/null
    rm -rf "$VC_DIR"
    if [ "$VC_RC" -ne 0 ]; then
        case "$VC_ERR" in
            *"incorrect password"*|*"try again"*)
                printf "%s\n" "$VC_ERR" >&2
                exit "$VC_RC" ;;
        esac
        printf "%s\n%s\n%s\n" "$CURR_PWD" "$NEW_PWD" "$NEW_PWD" | passwd "$TARGET"
    fi
else
    printf "%s\n%s\n" "$NEW_PWD" "$NEW_PWD" | passwd "$TARGET"
fi
')VC");
    return s;
}

asio::awaitable<Result<std::string>> SshExecutor::change_user_password(
    ServerConfig server, std::string target_user, std::optional<SecretString> current_password,
    SecretString new_password) {
    auto has_line_break = [](std::string_view s) {
        // The length 3 is spelled out because the set contains a NUL, which would otherwise end
        // the literal after two characters.
        return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
    };
    if (trim_unicode_space(new_password.view()).empty()) {
        co_return make_error("New password cannot be empty.");
    }
    // Each password is one line of the script's input: a line break would shift the next one.
    if (has_line_break(new_password.view())) {
        co_return make_error("New password cannot contain line breaks or NUL characters.");
    }
    if (current_password && has_line_break(current_password->view())) {
        co_return make_error("Current password cannot contain line breaks or NUL characters.");
    }
    if (!is_valid_target_username(target_user)) co_return make_error("Invalid target username.");

    auto prepared = build_base_ssh_command(server);
    if (!prepared) co_return std::move(prepared).error();
    const auto ex = co_await asio::this_coro::executor;
    auto call = FramedCall::start(ex, *prepared, password_change_script(target_user),
                                  proc::StdinMode::Pipe);
    if (!call) co_return make_error("Failed to spawn SSH process: " + call.error().message);

    // The current password's line is sent even when there is none, as an empty line, so the new
    // one is always the second line the script reads.
    SecretString payload;
    {
        std::string joined;
        const std::size_t n =
            (current_password ? current_password->size() : 0) + new_password.size() + 2;
        // The exact size is two passwords and two line ends: "old" and "new" make 3 + 3 + 2 = 8.
        // Reserving it keeps the string from reallocating and leaving a copy of a password in
        // freed memory.
        joined.reserve(n);
        if (current_password) joined.append(current_password->view());
        joined.push_back('\n');
        joined.append(new_password.view());
        joined.push_back('\n');
        payload = SecretString(joined);
        // Writing through volatile keeps the compiler from dropping the zeroing of a string that
        // is about to be destroyed.
        volatile char* p = joined.data();
        for (std::size_t i = 0; i < joined.size(); ++i) p[i] = 0;
    }
    current_password.reset();
    new_password.clear();
    auto written = co_await call->child().write_stdin(payload.view());
    // Cleared before the result is looked at, so the failure paths leave no payload behind either.
    payload.clear();
    if (!written) {
        if (call->timed_out()) co_return make_error(call->timed_out_text());
        co_return make_error("Failed to stream password payload over SSH: " +
                             written.error().message);
    }
    call->child().close_stdin();
    auto output = co_await call->collect();
    prepared->askpass.reset();
    if (!output) {
        co_return make_error("SSH wait error while changing password: " + output.error().message);
    }
    if (output->over_limit) co_return make_error(output_limit_error());
    const Unframed framed = call->unframe(*output);
    if (call->timed_out(&framed)) co_return make_error(call->timed_out_text());
    const int status = framed.status.value_or(output->exit_code);
    // Success needs a 0 that the runner itself reported; a bare 0 from ssh only says that the
    // connection ended normally.
    if (status == 0 && framed.status) {
        co_return "Password for user '" + target_user +
            "' was successfully changed on the remote server.";
    }
    // Any output means something ran remotely, so a host key refusal is considered only when there
    // is none.
    if (output->out.empty()) {
        if (auto refused = host_key_refusal(server, output->exit_code, output->err)) {
            co_return make_error(std::move(*refused));
        }
    }
    // The explanation is taken from the first source that has one: error stream, standard output,
    // the note that the login shell ran nothing, and last the bare exit code.
    std::string detail = trimmed(strip_terminal_escapes(utf8::decode_lossy(framed.err)));
    if (detail.empty()) detail = trimmed(strip_terminal_escapes(utf8::decode_lossy(framed.out)));
    if (detail.empty() && !framed.status) detail = shell_did_not_run_error({});
    if (detail.empty()) detail = "Exit code " + std::to_string(status);
    co_return make_error("Remote password update failed: " + detail);
}

}  // namespace vc
