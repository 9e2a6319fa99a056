#include "util/process.hpp"

#include <tuple>

#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vc::proc {
namespace asio = boost::asio;

namespace {

// glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the system calls are made directly.
int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::string os_error_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Writing into the pipe of a child that has gone must give EPIPE, not kill us.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            sigemptyset(&ign.sa_mask);
            sigaction(SIGPIPE, &ign, nullptr);
        }
    });
}

struct PipePair {
    UniqueFd read, write;
};

int make_pipe(PipePair& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read = UniqueFd(fds[0]);
    p.write = UniqueFd(fds[1]);
    return 0;
}

// RAII for the spawn attribute objects.
struct SpawnSetup {
    posix_spawn_file_actions_t fa{};
    posix_spawnattr_t attr{};
    bool fa_ok = false, attr_ok = false;
    ~SpawnSetup() {
        if (fa_ok) posix_spawn_file_actions_destroy(&fa);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
};

std::vector<std::string> build_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        bool replaced = false;
        for (const auto& [k, v] : extra) {
            if (k == name) {
                replaced = true;
                break;
            }
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

// Waits for the end of an abandoned child so that it never stays a zombie.
asio::awaitable<void> reap_in_background(asio::posix::stream_descriptor pidfd, pid_t pid) {
    co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int exit_code_from_status(int st) noexcept {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

struct Child::State {
    State(const asio::any_io_executor& e, int pidfd_fd) : ex(e), pidfd(e, pidfd_fd) {}
    asio::any_io_executor ex;
    pid_t pid = -1;
    asio::posix::stream_descriptor pidfd;
    std::optional<asio::writable_pipe> in;
    std::optional<asio::readable_pipe> out;
    std::optional<asio::readable_pipe> err;
    bool reaped = false;
    // What read_until() took from the pipes, for collect() to hand on first.
    std::string early_out;
    std::string early_err;
    bool early_over_limit = false;
};

Child::Child(std::unique_ptr<State> state) : s_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        Child dying(std::move(*this));
        s_ = std::move(o.s_);
    }
    return *this;
}

Child::~Child() {
    if (!s_ || s_->reaped) return;
    s_->in.reset();
    s_->out.reset();
    s_->err.reset();
    int status = 0;
    if (::waitpid(s_->pid, &status, WNOHANG) == s_->pid) return;
    try {
        asio::co_spawn(s_->ex, reap_in_background(std::move(s_->pidfd), s_->pid), asio::detached);
    } catch (...) {
        // The executor is gone: the zombie is collected when our process ends.
    }
}

Result<Child> Child::spawn(const asio::any_io_executor& ex, const SpawnOptions& opts) {
    ignore_sigpipe_once();
    PipePair in, out, err;
    if (opts.terminal) {
        if (int e = make_pipe(err)) return make_error(os_error_text(e));
    } else {
        if (opts.stdin_mode == StdinMode::Pipe) {
            if (int e = make_pipe(in)) return make_error(os_error_text(e));
        }
        if (int e = make_pipe(out)) return make_error(os_error_text(e));
        if (int e = make_pipe(err)) return make_error(os_error_text(e));
    }

    SpawnSetup setup;
    if (int e = posix_spawn_file_actions_init(&setup.fa)) return make_error(os_error_text(e));
    setup.fa_ok = true;
    if (int e = posix_spawnattr_init(&setup.attr)) return make_error(os_error_text(e));
    setup.attr_ok = true;

    int rc = 0;
    auto check = [&rc](int r) {
        if (rc == 0) rc = r;
    };
    if (opts.terminal) {
        // Opened after setsid() and without O_NOCTTY, so it becomes the controlling terminal.
        check(posix_spawn_file_actions_addopen(&setup.fa, 0, opts.terminal->c_str(), O_RDWR, 0));
        check(posix_spawn_file_actions_adddup2(&setup.fa, 0, 1));
    } else if (opts.stdin_mode == StdinMode::Pipe) {
        check(posix_spawn_file_actions_adddup2(&setup.fa, in.read.get(), 0));
    } else {
        check(posix_spawn_file_actions_addopen(&setup.fa, 0, "/dev/null", O_RDONLY, 0));
    }
    if (!opts.terminal) check(posix_spawn_file_actions_adddup2(&setup.fa, out.write.get(), 1));
    check(posix_spawn_file_actions_adddup2(&setup.fa, err.write.get(), 2));
    // Descriptors some library opened without close-on-exec must not leak either.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.fa, 3));

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (opts.new_session) flags |= POSIX_SPAWN_SETSID;
    check(posix_spawnattr_setflags(&setup.attr, flags));
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    check(posix_spawnattr_setsigmask(&setup.attr, &none));
    check(posix_spawnattr_setsigdefault(&setup.attr, &all));
    if (rc != 0) return make_error(os_error_text(rc));

    std::vector<std::string> args_storage;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(opts.program.c_str()));
    for (const auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = build_environment(opts.env);
    std::vector<char*> envp;
    envp.reserve(env_storage.size() + 1);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawnp(&pid, opts.program.c_str(), &setup.fa, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return make_error(os_error_text(rc));

    in.read.reset();
    out.write.reset();
    err.write.reset();

    const int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
        const int e = errno;
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return make_error(os_error_text(e));
    }
    auto state = std::make_unique<State>(ex, pidfd);
    state->pid = pid;
    if (in.write.get() >= 0) state->in.emplace(ex, in.write.release());
    if (out.read.get() >= 0) state->out.emplace(ex, out.read.release());
    state->err.emplace(ex, err.read.release());
    return Child(std::move(state));
}

pid_t Child::pid() const noexcept {
    return s_->pid;
}
const asio::any_io_executor& Child::executor() const noexcept {
    return s_->ex;
}
asio::writable_pipe* Child::stdin_pipe() noexcept {
    return s_->in ? &*s_->in : nullptr;
}
asio::readable_pipe* Child::stdout_pipe() noexcept {
    return s_->out ? &*s_->out : nullptr;
}
asio::readable_pipe& Child::stderr_pipe() noexcept {
    return *s_->err;
}
bool Child::reaped() const noexcept {
    return s_->reaped;
}

void Child::close_stdin() noexcept {
    s_->in.reset();
}

asio::awaitable<Result<void>> Child::write_stdin(std::string_view bytes) {
    if (!s_->in) co_return make_error(os_error_text(EBADF));
    auto [ec, n] =
        co_await asio::async_write(*s_->in, asio::buffer(bytes.data(), bytes.size()), kNoThrow);
    if (ec) co_return make_error(ec.message());
    if (n != bytes.size()) co_return make_error(os_error_text(EPIPE));
    co_return Result<void>{};
}

asio::awaitable<Result<int>> Child::wait() {
    if (s_->reaped) co_return make_error(os_error_text(ECHILD));
    auto [ec] = co_await s_->pidfd.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow);
    if (ec) co_return make_error(ec.message());
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(s_->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) co_return make_error(os_error_text(errno));
    s_->reaped = true;
    co_return exit_code_from_status(status);
}

bool Child::kill(int signal) noexcept {
    if (!s_ || s_->reaped) return false;
    return pidfd_send_signal(s_->pidfd.native_handle(), signal) == 0;
}

namespace {

// Shared by the two readers of one collect(), which may run on different threads.
struct OutputBudget {
    std::size_t max_bytes;
    std::atomic<std::size_t> used{0};
    std::atomic<bool> exceeded{false};
};

// Thrown by the reader that passes the budget: it makes the parallel wait of collect() cancel
// the other reader and the exit wait. Killing the child alone would not do, since a process it
// started may hold the other pipe open for ever.
struct OutputLimitReached {};

// Keeps `n` more bytes of `buf` in `data` while the budget allows; past it the child is killed
// and nothing more is kept.
bool keep_within(OutputBudget& budget, Child& child, std::string& data, const char* buf,
                 std::size_t n) {
    if (budget.used.fetch_add(n) + n > budget.max_bytes) {
        budget.exceeded = true;
        child.kill();
        return false;
    }
    data.append(buf, n);
    return true;
}

asio::awaitable<std::string> read_to_end(asio::readable_pipe* pipe, OutputBudget& budget,
                                         Child& child) {
    std::string data;
    if (pipe == nullptr) co_return data;
    char buf[65536];
    for (;;) {
        auto [ec, n] = co_await pipe->async_read_some(asio::buffer(buf), kNoThrow);
        if (!keep_within(budget, child, data, buf, n)) throw OutputLimitReached{};
        if (ec) break;  // end of file (or a read error: what arrived is kept)
    }
    co_return data;
}

// read_until()'s reader of standard output: stops at its end or once `enough` is satisfied.
asio::awaitable<void> read_out_until(asio::readable_pipe& pipe, std::string& data,
                                     const std::function<bool(std::string_view)>& enough,
                                     OutputBudget& budget, Child& child, bool& satisfied) {
    char buf[65536];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), kNoThrow);
        if (!keep_within(budget, child, data, buf, n)) co_return;
        if (n > 0 && enough(data)) {
            satisfied = true;
            co_return;
        }
        if (ec) co_return;
    }
}

// read_until()'s reader of standard error: keeps reading until the other reader is done (it is
// then cancelled), so a child that writes much there first cannot stall on a full pipe.
asio::awaitable<void> read_err_meanwhile(asio::readable_pipe& pipe, std::string& data,
                                         OutputBudget& budget, Child& child) {
    char buf[65536];
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), kNoThrow);
        if (!keep_within(budget, child, data, buf, n)) co_return;
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) break;
    }
    // At its end: only the other reader decides when to stop.
    asio::steady_timer never(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    co_await never.async_wait(kNoThrow);
}

struct WaitOutcome {
    int code = 0;
    std::string error;
    bool failed = false;
};

asio::awaitable<WaitOutcome> wait_outcome(Child& child) {
    auto r = co_await child.wait();
    if (!r) co_return WaitOutcome{0, r.error().message, true};
    co_return WaitOutcome{*r, {}, false};
}

}  // namespace

asio::awaitable<bool> Child::read_until(std::function<bool(std::string_view)> enough,
                                        std::size_t max_bytes) {
    using namespace asio::experimental::awaitable_operators;
    if (stdout_pipe() == nullptr || s_->early_over_limit) co_return false;
    OutputBudget budget{max_bytes};
    budget.used = s_->early_out.size() + s_->early_err.size();
    bool satisfied = false;
    co_await (read_out_until(*s_->out, s_->early_out, enough, budget, *this, satisfied) ||
              read_err_meanwhile(stderr_pipe(), s_->early_err, budget, *this));
    if (budget.exceeded) {
        s_->early_over_limit = true;
        co_return false;
    }
    co_return satisfied;
}

asio::awaitable<Result<Output>> Child::collect(std::size_t max_bytes) {
    using namespace asio::experimental::awaitable_operators;
    OutputBudget budget{max_bytes};
    budget.used = s_->early_out.size() + s_->early_err.size();
    if (s_->early_over_limit) budget.exceeded = true;
    std::tuple<std::string, std::string, WaitOutcome> done;
    if (!budget.exceeded) {
        try {
            done = co_await (read_to_end(stdout_pipe(), budget, *this) &&
                             read_to_end(&stderr_pipe(), budget, *this) && wait_outcome(*this));
        } catch (...) {
            // The cancelled branches may throw as well (the group then reports several
            // exceptions): only the limit is an expected way out.
            if (!budget.exceeded) throw;
        }
    }
    if (budget.exceeded) {
        // Killed by the reader: reap it now rather than leave that to the destructor (unless
        // the exit wait got there before it was cancelled).
        if (reaped()) co_return Output{{}, {}, 128 + SIGKILL, true};
        auto code = co_await wait();
        if (!code) co_return std::move(code).error();
        co_return Output{{}, {}, *code, true};
    }
    auto& [out, err, outcome] = done;
    if (outcome.failed) co_return make_error(std::move(outcome.error));
    out.insert(0, std::exchange(s_->early_out, {}));
    err.insert(0, std::exchange(s_->early_err, {}));
    co_return Output{std::move(out), std::move(err), outcome.code, false};
}

asio::awaitable<Result<Output>> run(SpawnOptions opts) {
    auto ex = co_await asio::this_coro::executor;
    auto child = Child::spawn(ex, opts);
    if (!child) co_return std::move(child).error();
    child->close_stdin();
    co_return co_await child->collect();
}

}  // namespace vc::proc
