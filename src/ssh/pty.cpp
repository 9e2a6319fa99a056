#include "ssh/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "protocol/json_writer.hpp"
#include "ssh/askpass.hpp"
#include "ssh/exec.hpp"
#include "ssh/host_address.hpp"
#include "ssh/host_key_policy.hpp"
#include "ssh/launch.hpp"
#include "ssh/login.hpp"
#include "util/coroutine_frames.hpp"
#include "util/process.hpp"
#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace vc {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kChunk = 4096;
// The longest valid start of a character that the decoder may hold back between reads.
constexpr std::size_t kMaxPending = 3;
// How often input written before ssh has taken its terminal over looks again.
constexpr std::chrono::milliseconds kTakeOverPoll{10};

std::string os_error_text(int err) {
    return std::system_category().message(err);
}

// The local pseudo-terminal `ssh` runs on: we keep the master, the child opens the slave by
// its path. The parent never holds the slave open, so once `ssh` is gone reads on the master
// end (EIO) and writes fail instead of going into a buffer nobody reads.
struct LocalTerminal {
    UniqueFd master;
    std::string slave_path;
};

Result<LocalTerminal> open_local_terminal(std::uint16_t cols, std::uint16_t rows) {
    LocalTerminal t;
    t.master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (t.master.get() < 0) return make_error("posix_openpt", os_error_text(errno));
    if (::grantpt(t.master.get()) != 0 || ::unlockpt(t.master.get()) != 0) {
        return make_error("grantpt", os_error_text(errno));
    }
    std::array<char, 128> name{};
    if (int err = ::ptsname_r(t.master.get(), name.data(), name.size()); err != 0) {
        return make_error("ptsname", os_error_text(err));
    }
    t.slave_path = name.data();

    // Left in the usual cooked modes: `ssh` sends these modes to the server for the remote
    // terminal and only then switches its own side to raw. UTF-8 input so that erasing a
    // character removes all of its bytes.
    termios tio{};
    if (::tcgetattr(t.master.get(), &tio) == 0) {
        tio.c_iflag |= IUTF8;
        ::tcsetattr(t.master.get(), TCSANOW, &tio);
    }
    // The size the remote pseudo-terminal is requested with: `ssh` reads it from its input.
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ::ioctl(t.master.get(), TIOCSWINSZ, &ws);
    return t;
}

int dup_cloexec(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void emit_safely(TerminalOutputEmitter& app, const std::string& tab_id, std::string data,
                 std::optional<TerminalSessionChange> session = std::nullopt) {
    try {
        app.emit(TerminalOutputEvent{tab_id, std::move(data), std::move(session)});
    } catch (...) {
        // A listener that cannot take the event does not stop the stream.
    }
}

std::string read_error_notice(const std::string& e) {
    return "\r\n\x1b[1;91m[Terminal read error: " + e + "]\x1b[0m\r\n";
}

std::string closing_notice(const std::string& detail) {
    return "\r\n\x1b[90m[Session closed - " + detail + "]\x1b[0m\r\n";
}

bool is_end_of_stream(const boost::system::error_code& ec) {
    // A pseudo-terminal master reports the end of its slave side as EIO.
    return ec == asio::error::eof ||
           (ec.category() == boost::system::system_category() && ec.value() == EIO);
}

// What ssh said on its own standard error before a refusal is all it says there (the remote
// side writes to the terminal): the start of it is enough to tell a host key refusal.
constexpr std::size_t kHeardErrorLimit = 16 * 1024;

// ssh's reason for giving up: the last line it wrote on its standard error (each refused
// password adds a line before the final one), without colours and surrounding blanks.
std::string ssh_reason(std::string_view heard) {
    const std::string plain = strip_terminal_escapes(heard);
    std::string_view rest(plain);
    std::string_view last;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = trim_unicode_space(rest.substr(0, nl));
        if (!line.empty()) last = line;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return std::string(last);
}

// The closing notice comes last: after the exit and after both readers have passed on all
// that ssh wrote, so its own reason for a failed login stands before it. A host key that ssh
// refused gets the commands' advice on how to trust it ahead of the notice: ssh's own line
// says only that verification failed. The notice's event tells the page how the session
// ended (TerminalSessionChange).
class SessionEnd {
public:
    SessionEnd(std::string tab_id, std::shared_ptr<TerminalOutputEmitter> app, ServerConfig server)
        : tab_id_(std::move(tab_id)), app_(std::move(app)), server_(std::move(server)) {}
    // The remote start-up has begun: the login succeeded. What ssh writes on its standard
    // error from now on is about the connection, not the login.
    void went_live() {
        std::lock_guard lock(mutex_);
        live_ = true;
        heard_at_live_ = heard_.size();
    }
    void reader_done() { step({}, std::nullopt); }
    void exited(std::string detail, std::optional<int> exit_code) {
        step(std::move(detail), exit_code);
    }
    void heard_error(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        const std::size_t room = kHeardErrorLimit - std::min(kHeardErrorLimit, heard_.size());
        heard_.append(bytes.substr(0, room));
    }

private:
    void step(std::string detail, std::optional<int> exit_code) {
        std::string notice;
        TerminalSessionChange change;
        {
            std::lock_guard lock(mutex_);
            if (!detail.empty()) detail_ = std::move(detail);
            if (exit_code) exit_code_ = exit_code;
            if (--remaining_ != 0) return;
            std::optional<std::string> advice;
            if (exit_code_) advice = host_key_refusal(server_, *exit_code_, heard_);
            if (advice) notice = "\r\n\x1b[1m" + *advice + "\x1b[0m";
            notice += closing_notice(detail_);
            change = outcome(std::move(advice));
        }
        emit_safely(*app_, tab_id_, std::move(notice), std::move(change));
    }

    // Called with the mutex held, once everything is in.
    TerminalSessionChange outcome(std::optional<std::string> advice) const {
        using State = TerminalSessionChange::State;
        const std::string said =
            ssh_reason(std::string_view(heard_).substr(live_ ? heard_at_live_ : 0));
        // ssh ends with 255 when it fails itself, and only then has something to say; a remote
        // shell's own `exit 255` leaves its standard error empty.
        const bool ssh_gave_up = exit_code_ && *exit_code_ == 255 && !said.empty();
        if (live_ && exit_code_ && !ssh_gave_up) return {State::Ended, detail_};
        if (advice) return {State::Failed, std::move(advice)};
        return {State::Failed, said.empty() ? detail_ : said};
    }

    std::mutex mutex_;
    int remaining_ = 3;  // two readers and the exit
    bool live_ = false;
    std::size_t heard_at_live_ = 0;
    std::string detail_;
    std::optional<int> exit_code_;
    std::string heard_;  // the start of ssh's standard error
    std::string tab_id_;
    std::shared_ptr<TerminalOutputEmitter> app_;
    ServerConfig server_;
};

// One reader loop for both streams. `report_errors` adds the red notice on a read error
// (standard output); standard error ends silently, and what it carried is kept for the end. With
// `typed_ahead` (the terminal's own output, where the remote start-up runs) what comes before the
// start-up's mark is dropped: the login shell's start-up files print it, and the interactive shell
// prints it again. Once the flag says something was typed, the remote terminal's echo of it is
// kept, and all held before it. The mark itself is the sign that the login succeeded, and is told
// to the page.
template <class Stream>
asio::awaitable<void> pump(std::shared_ptr<Stream> stream, std::string tab_id,
                           std::shared_ptr<TerminalOutputEmitter> app, bool report_errors,
                           std::shared_ptr<SessionEnd> end,
                           std::shared_ptr<const std::atomic<bool>> typed_ahead) {
    utf8::StreamDecoder decoder;
    std::optional<StartMarkFilter> start;
    if (typed_ahead) start.emplace();
    bool announced = false;
    // Keeps every event within one chunk of raw bytes, held-back bytes included.
    auto emit_bytes = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t room = decoder.has_pending() ? kChunk - kMaxPending : kChunk;
            const std::size_t n = std::min(room, bytes.size());
            std::string text = decoder.feed(bytes.substr(0, n));
            if (!text.empty()) emit_safely(*app, tab_id, std::move(text));
            bytes.remove_prefix(n);
        }
    };
    std::array<char, kChunk> buf{};
    asio::steady_timer held(co_await asio::this_coro::executor);
    for (;;) {
        while (!app->ready(tab_id)) {
            held.expires_after(std::chrono::milliseconds(1));
            co_await held.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        std::size_t room = decoder.has_pending() ? kChunk - kMaxPending : kChunk;
        auto [ec, n] = co_await stream->async_read_some(asio::buffer(buf.data(), room),
                                                        asio::as_tuple(asio::use_awaitable));
        if (n > 0) {
            const std::string_view chunk(buf.data(), n);
            if (!report_errors) end->heard_error(chunk);
            if (start) {
                std::string shown = typed_ahead->load() ? start->release() : std::string();
                shown += start->feed(chunk);
                if (start->begun() && !announced) {
                    announced = true;
                    end->went_live();
                    emit_safely(*app, tab_id, {}, TerminalSessionChange{});
                }
                emit_bytes(shown);
            } else {
                emit_bytes(chunk);
            }
        }
        if (!ec) continue;
        if (start) emit_bytes(start->finish());
        std::string rest = decoder.finish();
        if (!rest.empty()) emit_safely(*app, tab_id, std::move(rest));
        if (!is_end_of_stream(ec) && ec != asio::error::operation_aborted && report_errors) {
            emit_safely(*app, tab_id, read_error_notice(ec.message()));
        }
        end->reader_done();
        co_return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Records

void TerminalTabInfo::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("id");
    json::write_string(out, id);
    o.key("server_id");
    json::write_string(out, server_id);
    o.key("title");
    json::write_string(out, title);
    o.key("cols");
    json::write_u64(out, cols);
    o.key("rows");
    json::write_u64(out, rows);
    o.key("created_at");
    json::write_string(out, to_rfc3339_offset(created_at));
    o.end();
}

void TerminalSessionChange::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("state");
    switch (state) {
        case State::Connected:
            json::write_string(out, "connected");
            break;
        case State::Ended:
            json::write_string(out, "ended");
            break;
        case State::Failed:
            json::write_string(out, "failed");
            break;
    }
    o.key("reason");
    if (reason) {
        json::write_string(out, *reason);
    } else {
        json::write_null(out);
    }
    o.end();
}

void TerminalOutputEvent::serialize(std::string& out) const {
    json::ObjectWriter o(out);
    o.key("tab_id");
    json::write_string(out, tab_id);
    o.key("data");
    json::write_string(out, data);
    if (session) {
        o.key("session");
        session->serialize(out);
    }
    o.end();
}

// ---------------------------------------------------------------------------------------------
// Command line

std::string_view terminal_startup_script() {
    static const std::string script = [] {
        static constexpr std::string_view fragments[] = {
            "if [ -x /bin/bash ]",
            "then if [ -f /run/motd.dynamic ]",
            "then cat /run/motd.dynamic 2>/dev/null",
            "elif [ -f /etc/motd ]",
            "then cat /etc/motd 2>/dev/null",
            "fi",
            "export TERM=xterm-256color COLORTERM=truecolor",
            "if [ -f /etc/profile ]",
            "then . /etc/profile >/dev/null 2>&1",
            "fi",
            "if [ -f ~/.bash_profile ]",
            "then . ~/.bash_profile >/dev/null 2>&1",
            "elif [ -f ~/.profile ]",
            "then . ~/.profile >/dev/null 2>&1",
            "fi",
            "if [ -f ~/.bashrc ]",
            "then . ~/.bashrc >/dev/null 2>&1",
            "fi",
            "alias ls='ls --color=auto' 2>/dev/null",
            "alias ll='ls -la --color=auto' 2>/dev/null",
            "alias grep='grep --color=auto' 2>/dev/null",
            R"~(trap 'printf "\033[0m"' DEBUG)~",
            R"~(if [ "$(id -u 2>/dev/null)" = "0" ])~",
            R"~(then export PS1='\[\033[1;31m\]\u\[\033[1;37m\]@\[\033[1;32m\]\h\[\033[0;37m\]:\[\033[1;37m\]\w\[\033[1;31m\]#\[\033[0m\] \[)~"
            "\x1b"
            R"~([1;32m\]')~",
            R"~(else export PS1='\[\033[1;32m\]\u\[\033[1;37m\]@\[\033[1;36m\]\h\[\033[0;37m\]:\[\033[1;37m\]\w\[\033[1;32m\]\$\[\033[0m\] \[)~"
            "\x1b"
            R"~([1;32m\]')~",
            "fi",
            "exec /bin/bash -i",
            "else exec ${SHELL:-sh}",
            "fi",
        };
        std::string s;
        for (std::string_view f : fragments) {
            if (!s.empty()) s += "; ";
            s += f;
        }
        return s;
    }();
    return script;
}

std::vector<std::string> build_terminal_ssh_args(const ServerConfig& server) {
    std::vector<std::string> args = {"-tt", "-p", std::to_string(server.port)};
    static constexpr std::string_view options[] = {
        "ConnectTimeout=10",
        "ServerAliveInterval=15",
        "ServerAliveCountMax=3",
        "IPQoS=lowdelay",
        "TCPKeepAlive=yes",
        "Compression=no",
        // ERROR, not QUIET: a login that fails shows ssh's reason in the tab.
        "LogLevel=ERROR",
        "CanonicalizeHostname=no",
        "SendEnv=TERM COLORTERM",
        "Ciphers=chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes128-ctr",
    };
    for (std::string_view o : options) {
        args.emplace_back("-o");
        args.emplace_back(o);
    }
    const auto host_keys = host_key_options();
    args.insert(args.end(), host_keys.begin(), host_keys.end());
    if (server.key_path) {
        std::string key = SshExecutor::expand_key_path(*server.key_path);
        struct stat st {};
        if (!key.empty() && ::stat(key.c_str(), &st) == 0) {
            args.emplace_back("-i");
            args.push_back(std::move(key));
        }
    }
    args.push_back(server.username + "@" + bare_host(server.host));
    args.push_back(terminal_login_line(terminal_startup_script()));
    return args;
}

// ---------------------------------------------------------------------------------------------
// Sessions

// Lets one writer at a time through, across threads, without blocking a worker thread.
class AsyncMutex {
public:
    explicit AsyncMutex(const asio::any_io_executor& ex) : slot_(ex, 1) {}
    asio::awaitable<void> lock() {
        co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    }
    void unlock() {
        slot_.try_receive([](boost::system::error_code) {});
    }

private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

// The session's end of its terminal for input (and for size changes).
struct TerminalInput {
    TerminalInput(const asio::any_io_executor& ex, int fd) : stream(ex, fd), lock(ex) {}
    asio::posix::stream_descriptor stream;
    AsyncMutex lock;
    // Set once anything was typed: the output reader then keeps what came before the start-up.
    std::shared_ptr<std::atomic<bool>> typed = std::make_shared<std::atomic<bool>>(false);
};

// Deletes the session's askpass script exactly once, whoever gets there first.
struct AskpassFile {
    explicit AskpassFile(AskpassScript a) : askpass(std::move(a)) {}
    void remove() {
        std::lock_guard lock(mutex);
        askpass.remove();
    }
    std::mutex mutex;
    AskpassScript askpass;
};

struct PtySessionManager::Session {
    std::uint64_t generation = 0;
    TerminalTabInfo info;
    std::shared_ptr<AskpassFile> askpass;  // null without a secret
    std::shared_ptr<TerminalInput> input;
    std::shared_ptr<proc::Child> child;
};

namespace {

asio::awaitable<void> wait_for_exit(std::shared_ptr<proc::Child> child,
                                    std::shared_ptr<AskpassFile> askpass,
                                    std::shared_ptr<SessionEnd> end) {
    Result<int> status = co_await child->wait();
    if (askpass) askpass->remove();
    if (status) {
        end->exited("exit code " + std::to_string(*status), *status);
    } else {
        end->exited("error: " + status.error().message, std::nullopt);
    }
}

// Ends a removed session: its script goes at once, its process is killed without waiting
// for the exit waiter, which reaps it and reports the end as usual.
void end_session(const PtySessionManager::Session& s) {
    if (s.askpass) s.askpass->remove();
    if (s.child) s.child->kill(SIGKILL);
}

}  // namespace

PtySessionManager::PtySessionManager() = default;
PtySessionManager::~PtySessionManager() = default;

asio::awaitable<Result<TerminalTabInfo>> PtySessionManager::create_session(
    std::shared_ptr<TerminalOutputEmitter> app, std::string tab_id, ServerConfig server,
    std::uint16_t cols, std::uint16_t rows, std::string title) {
    close_session(tab_id);
    // No value may turn the destination into an option of `ssh`.
    if (auto ok = SshExecutor::check_destination(server); !ok) co_return std::move(ok).error();

    const asio::any_io_executor ex = co_await asio::this_coro::executor;

    proc::SpawnOptions opts;
    opts.program = "ssh";
    opts.args = build_terminal_ssh_args(server);
    opts.env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};

    std::shared_ptr<AskpassFile> askpass;
    if (auto secret = SshExecutor::find_secret(server.id)) {
        // Before the destination and the start-up line, which end the argument list.
        const auto login = saved_secret_login_options(server.auth_type);
        opts.args.insert(opts.args.end() - 2, login.begin(), login.end());
        if (auto prepared = AskpassScript::create(std::move(*secret))) {
            for (auto& kv : prepared->environment()) opts.env.push_back(kv);
            askpass = std::make_shared<AskpassFile>(std::move(*prepared));
        }
    }
    auto fail = [&](std::string message, std::string cause = {}) -> Result<TerminalTabInfo> {
        if (askpass) askpass->remove();
        return make_error(std::move(message), std::move(cause));
    };

    Result<LocalTerminal> terminal = open_local_terminal(cols, rows);
    if (!terminal) co_return fail("Failed to attach child process stdin", terminal.error().cause);
    opts.terminal = terminal->slave_path;

    Result<proc::Child> spawned = proc::Child::spawn(ex, opts);
    if (!spawned) {
        co_return fail("Failed to spawn SSH process: " + spawned.error().message +
                       ". Ensure OpenSSH client is installed.");
    }
    auto child = std::make_shared<proc::Child>(std::move(*spawned));

    UniqueFd out_fd(dup_cloexec(terminal->master.get()));
    if (out_fd.get() < 0) {
        child->kill(SIGKILL);
        co_return fail("Failed to attach child process stdout", os_error_text(errno));
    }
    auto input = std::make_shared<TerminalInput>(ex, terminal->master.release());
    auto output = std::make_shared<asio::posix::stream_descriptor>(ex, out_fd.release());

    auto end = std::make_shared<SessionEnd>(tab_id, app, server);
    asio::co_spawn(ex, pump(output, tab_id, app, true, end, input->typed), asio::detached);
    // The error pipe is moved out of the child so the reader owns it for as long as it reads.
    auto error_pipe = std::make_shared<asio::readable_pipe>(std::move(child->stderr_pipe()));
    asio::co_spawn(ex, pump(error_pipe, tab_id, app, false, end, nullptr), asio::detached);
    asio::co_spawn(ex, wait_for_exit(child, askpass, end), asio::detached);

    TerminalTabInfo info{tab_id, server.id, std::move(title), cols, rows, Timestamp::now()};

    auto session = std::make_shared<Session>();
    session->info = info;
    session->askpass = std::move(askpass);
    session->input = std::move(input);
    session->child = std::move(child);

    std::shared_ptr<Session> displaced;
    {
        std::lock_guard lock(mutex_);
        session->generation = next_generation_++;
        auto& slot = sessions_[tab_id];
        displaced = std::exchange(slot, session);
    }
    // Two creations for one tab overlapped: the one registered first would otherwise be
    // dropped with its process still running and no way left to close it.
    if (displaced) end_session(*displaced);
    co_return info;
}

asio::awaitable<Result<void>> PtySessionManager::write_input(std::string tab_id, std::string data) {
    std::shared_ptr<TerminalInput> input;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(tab_id);
        if (it != sessions_.end()) input = it->second->input;
    }
    if (!input) co_return make_error("Session not found or already closed");
    if (data.empty()) co_return Result<void>{};

    input->typed->store(true);
    co_await input->lock.lock();
    // Until ssh has switched its terminal to raw mode (or turned echo off to read a password
    // itself), the local line discipline would echo what is typed a second time, kill ssh on
    // Ctrl+C and rework the bytes; the input waits for that switch, holding back later writes
    // so that everything arrives once and in order. The terminal gives no event for a mode
    // change, so it is looked at again after a short pause.
    const int fd = input->stream.native_handle();
    for (;;) {
        // Unlike a pipe, a terminal whose other side has gone still takes bytes into a buffer
        // nobody reads; once `ssh` is gone the write has to fail as it would on its input pipe.
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLHUP | POLLERR)) != 0) {
            input->lock.unlock();
            co_return make_error("Failed to write to terminal stdin: " + os_error_text(EIO));
        }
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0 || (tio.c_lflag & ECHO) == 0) break;
        asio::steady_timer pause(input->stream.get_executor(), kTakeOverPoll);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    auto [ec, n] = co_await asio::async_write(input->stream, asio::buffer(data),
                                              asio::as_tuple(asio::use_awaitable));
    input->lock.unlock();
    if (ec) co_return make_error("Failed to write to terminal stdin: " + ec.message());
    (void)n;
    co_return Result<void>{};
}

void PtySessionManager::resize_session(std::string_view tab_id, std::uint16_t cols,
                                       std::uint16_t rows) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(tab_id));
    if (it == sessions_.end()) return;
    it->second->info.cols = cols;
    it->second->info.rows = rows;
    // The kernel tells `ssh` (SIGWINCH), which passes the new size to the server.
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ::ioctl(it->second->input->stream.native_handle(), TIOCSWINSZ, &ws);
}

void PtySessionManager::close_session(std::string_view tab_id) {
    std::shared_ptr<Session> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(std::string(tab_id));
        if (it == sessions_.end()) return;
        removed = std::move(it->second);
        sessions_.erase(it);
    }
    end_session(*removed);
}

void PtySessionManager::close_all() {
    std::unordered_map<std::string, std::shared_ptr<Session>> removed;
    {
        std::lock_guard lock(mutex_);
        removed.swap(sessions_);
    }
    for (const auto& [_, session] : removed) end_session(*session);
}

std::optional<PtySessionManager::Snapshot> PtySessionManager::inspect(
    std::string_view tab_id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(tab_id));
    if (it == sessions_.end()) return std::nullopt;
    const Session& s = *it->second;
    Snapshot snap{s.info, s.child->pid(), std::nullopt};
    if (s.askpass) snap.askpass_path = s.askpass->askpass.path();
    return snap;
}

}  // namespace vc
