/*
 * Runs real shell commands through the child-process API and checks what comes back: captured
 * output, exit codes, spawn errors, piped input, output limits, sessions and terminals. Simple
 * cases go through sh(), which makes one run() call on a context of its own. The others spawn a
 * Child and drive its coroutines with run_on(), which blocks until the event loop is out of work.
 * Where a child reads a piped stdin to its end, that pipe must be closed before collect() can
 * finish.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

namespace asio = boost::asio;
using vc::proc::Child;
using vc::proc::SpawnOptions;

namespace {

// Result<T> has no default value, which co_spawn's completion tokens want: keep it aside.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> result;
    // The coroutine refers to task and result in this stack frame, which works because run() below
    // keeps this function from returning while the coroutine is still pending.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
        asio::detached);
    io.run();
    // run() leaves the context stopped once its work is done. Without the restart, a second
    // run_on() on the same context would return at once with no result.
    io.restart();
    return std::move(*result);
}

// Runs the script with sh -c on a private context and hands back both streams and the exit code;
// env entries are added to the inherited variables or replace them.
vc::Result<vc::proc::Output> sh(const std::string& script,
                                std::vector<std::pair<std::string, std::string>> env = {}) {
    asio::io_context io;
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", script};
    o.env = std::move(env);
    return run_on(io, vc::proc::run(o));
}

TEST(Process, CollectsBothStreamsAndExitCode) {
    auto r = sh("printf 'out'; printf 'err' >&2; exit 3");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->out, "out");
    EXPECT_EQ(r->err, "err");
    EXPECT_EQ(r->exit_code, 3);
}

TEST(Process, CollectStopsAtItsLimitAndKillsTheChild) {
    // `yes` never ends by itself: only the limit brings collect() back, also when the killed
    // shell leaves a `yes` behind that holds both pipes open.
    for (const char* script : {"exec yes", "exec yes >&2", "yes & yes >&2; wait"}) {
        asio::io_context io;
        // The scripts flood stdout, then stderr, then both at once, so the limit is tried on each
        // pipe.
        SpawnOptions o{.program = "sh", .args = {"-c", script}};
        auto child = Child::spawn(io.get_executor(), o);
        ASSERT_TRUE(child.ok());
        child->close_stdin();
        constexpr std::size_t kLimit = 1024 * 1024;
        auto r = run_on(io, child->collect(kLimit));
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_TRUE(r->over_limit) << script;
        // Going over the limit drops what was gathered instead of returning a cut-off part.
        EXPECT_TRUE(r->out.empty() && r->err.empty()) << script;
        // With exec, yes takes the shell's place and gets the signal itself; in the third script
        // it hits the waiting shell. The code is 128 + 9 = 137 in each case.
        EXPECT_EQ(r->exit_code, 128 + SIGKILL) << script;
    }
    // Output of exactly the limit is all there.
    asio::io_context io;
    SpawnOptions o{.program = "sh", .args = {"-c", "head -c 4096 /dev/zero"}};
    auto child = Child::spawn(io.get_executor(), o);
    ASSERT_TRUE(child.ok());
    child->close_stdin();
    auto r = run_on(io, child->collect(4096));
    ASSERT_TRUE(r.ok());
    // The limit is inclusive: 4096 bytes against a limit of 4096 let the child end by itself with
    // code 0.
    EXPECT_FALSE(r->over_limit);
    EXPECT_EQ(r->out.size(), 4096u);
    EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, KilledChildReports128PlusSignal) {
    // $$ is the shell's own pid, so the process being waited for dies by the signal and yields 128
    // + 9 = 137.
    auto r = sh("kill -9 $$");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 128 + 9);

    asio::io_context io;
    SpawnOptions o{.program = "sleep", .args = {"100"}};
    auto child = Child::spawn(io.get_executor(), o);
    ASSERT_TRUE(child.ok());
    EXPECT_TRUE(child->terminate());
    auto code = run_on(io, child->wait());
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 128 + SIGTERM);
    EXPECT_FALSE(child->kill());  // gone: nothing to signal
}

TEST(Process, MissingProgramGivesTheSystemText) {
    asio::io_context io;
    SpawnOptions o{.program = "vc-no-such-program-xyz"};
    auto child = Child::spawn(io.get_executor(), o);
    // A failed exec comes back as an error from spawn() itself, not as an exit code of a child
    // that started.
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message, "No such file or directory");
}

TEST(Process, EnvironmentIsInheritedWithAdditionsAndReplacements) {
    ::setenv("VC_PROCESS_TEST_INHERITED", "kept", 1);
    ::setenv("VC_PROCESS_TEST_REPLACED", "old", 1);
    // grep counts the entries for the replaced name on stderr: appending the new value beside the
    // old one would give 2. The value "a b=c" shows that spaces and a second equals sign survive.
    auto r =
        sh("printf '%s,%s,%s' \"$VC_PROCESS_TEST_INHERITED\" \"$VC_PROCESS_TEST_REPLACED\" "
           "\"$VC_PROCESS_TEST_NEW\"; env | grep -c '^VC_PROCESS_TEST_REPLACED=' >&2",
           {{"VC_PROCESS_TEST_REPLACED", "new"}, {"VC_PROCESS_TEST_NEW", "a b=c"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "kept,new,a b=c");
    EXPECT_EQ(r->err, "1\n");
}

TEST(Process, StdinPipeAndNullStdin) {
    asio::io_context io;
    SpawnOptions o{.program = "cat"};
    auto child = Child::spawn(io.get_executor(), o);
    ASSERT_TRUE(child.ok());
    std::string big(3 * 1024 * 1024, 'x');  // larger than any pipe buffer
    auto r = run_on(io, [&]() -> asio::awaitable<vc::Result<vc::proc::Output>> {
        using namespace asio::experimental::awaitable_operators;
        // cat echoes while we write, so output must be drained during the write.
        std::optional<vc::Result<vc::proc::Output>> out;
        // && runs writer and reader together and resumes when both are done. The reader returns
        // void, so w is just the writer's bool.
        auto w = co_await ([&]() -> asio::awaitable<bool> {
            auto ok = co_await child->write_stdin(big);
            // cat ends only at end of input; with the pipe left open, collect() would wait
            // forever.
            child->close_stdin();
            co_return ok.ok();
        }() && [&]() -> asio::awaitable<void> { out.emplace(co_await child->collect()); }());
        EXPECT_TRUE(w);
        co_return std::move(*out);
    }());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out.size(), big.size());
    EXPECT_EQ(r->out, big);

    // In Null mode there is no pipe to close: cat sees end of input at once, so collect() finishes
    // without close_stdin().
    SpawnOptions n{.program = "cat", .stdin_mode = vc::proc::StdinMode::Null};
    auto c2 = Child::spawn(io.get_executor(), n);
    ASSERT_TRUE(c2.ok());
    EXPECT_EQ(c2->stdin_pipe(), nullptr);
    auto r2 = run_on(io, c2->collect());
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2->out, "");
    EXPECT_EQ(r2->exit_code, 0);
}

// What read_until() takes is handed on by collect(), in order; standard error is drained
// meanwhile, so a child that fills it before the awaited text comes does not stall.
TEST(Process, ReadUntilKeepsWhatItReadForCollect) {
    // The marker arrives as "MA" and, after a pause, "RK", so this matches only if it is given all
    // the output so far and not just the newest chunk.
    const auto marked = [](std::string_view out) {
        return out.find("MARK") != std::string_view::npos;
    };
    struct Case {
        const char* script;
        bool satisfied;
        std::string out;
        std::string err;
        int exit_code;
    };
    // More than a default Linux pipe holds (64 KiB), so the child blocks before printing the
    // marker unless stderr is being read.
    const std::string big_err(200000, 'e');
    // In the first case the shell reads back the line "reply" after the marker, giving "chatter
    // MARK" + "reply". In the second, output ends without a marker: read_until() gives false, yet
    // collect() still returns the text and code 4.
    const Case cases[] = {
        {"printf 'chatter '; head -c 200000 /dev/zero | tr '\\0' e >&2; printf MA; sleep 0.1; "
         "printf 'RK'; IFS= read -r line; printf '%s' \"$line\"; printf ' tail' >&2",
         true, "chatter MARKreply", big_err + " tail", 0},
        {"printf 'no mark'; printf 'why' >&2; exit 4", false, "no mark", "why", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        asio::io_context io;
        SpawnOptions o{.program = "sh", .args = {"-c", c.script}};
        auto child = Child::spawn(io.get_executor(), o);
        ASSERT_TRUE(child.ok());
        bool satisfied = false;
        auto r = run_on(io, [&]() -> asio::awaitable<vc::Result<vc::proc::Output>> {
            satisfied = co_await child->read_until(marked, 1024 * 1024);
            // The newline ends the shell's read. The result is ignored because a failed write
            // would show up in the compared output.
            if (satisfied) (void)co_await child->write_stdin("reply\n");
            child->close_stdin();
            co_return co_await child->collect(1024 * 1024);
        }());
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(satisfied, c.satisfied);
        EXPECT_EQ(r->out, c.out);
        EXPECT_EQ(r->err, c.err);
        EXPECT_EQ(r->exit_code, c.exit_code);
    }

    // The limit holds across both: the child is killed and collect() reports it.
    asio::io_context io;
    SpawnOptions o{.program = "sh", .args = {"-c", "exec yes"}};
    auto child = Child::spawn(io.get_executor(), o);
    ASSERT_TRUE(child.ok());
    auto r = run_on(io, [&]() -> asio::awaitable<vc::Result<vc::proc::Output>> {
        // False here means the limit was hit, while above it meant end of output; over_limit from
        // collect() tells the two apart.
        EXPECT_FALSE(co_await child->read_until(marked, 1024 * 1024));
        child->close_stdin();
        co_return co_await child->collect(1024 * 1024);
    }());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->over_limit);
    EXPECT_EQ(r->exit_code, 128 + SIGKILL);
}

TEST(Process, WritingToAGoneChildFailsWithoutSignal) {
    asio::io_context io;
    SpawnOptions o{.program = "true"};
    auto child = Child::spawn(io.get_executor(), o);
    ASSERT_TRUE(child.ok());
    // Waiting first makes sure the child has exited, so no reader is left on the pipe when the
    // write starts.
    auto code = run_on(io, child->wait());
    ASSERT_TRUE(code.ok());
    auto w = run_on(io, child->write_stdin(std::string(1 << 20, 'y')));
    // An unhandled SIGPIPE would end the whole test program; getting here shows the failed write
    // arrives as an ordinary error.
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message, "Broken pipe");
}

TEST(Process, NewSessionAndNoLeakedDescriptors) {
    // A descriptor opened without close-on-exec, as a careless library might.
    const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 57);
    // F_DUPFD picks the lowest free descriptor from 57 up, so it may be higher, and leaves
    // close-on-exec off. A failed open also ends here, as -1.
    ASSERT_GE(leaked, 57);
    asio::io_context io;
    // Field 6 of /proc/<pid>/stat is the session id. $$ is the shell's pid, so the second command
    // looks into the shell's own descriptor table.
    SpawnOptions o{.program = "sh",
                   .args = {"-c", "cut -d' ' -f6 /proc/$$/stat; test -e /proc/$$/fd/" +
                                      std::to_string(leaked) + " && echo leaked || echo closed"}};
    auto child = Child::spawn(io.get_executor(), o);
    ASSERT_TRUE(child.ok());
    const pid_t pid = child->pid();
    auto r = run_on(io, child->collect());
    ::close(leaked);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, std::to_string(pid) + "\nclosed\n");  // session id == own pid
}

TEST(Process, TerminalBecomesStdinStdoutAndControllingTerminal) {
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and O_CLOEXEC
    // keeps the master side out of the child.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);

    asio::io_context io;
    // tty names the terminal on stdin, /dev/tty opens only if the process has a controlling
    // terminal, and stderr should still come through its pipe.
    SpawnOptions o{.program = "sh",
                   .args = {"-c", "tty; echo via-ctty > /dev/tty; echo on-stderr >&2"},
                   .terminal = slave};
    auto child = Child::spawn(io.get_executor(), o);
    ASSERT_TRUE(child.ok()) << child.error().message;
    EXPECT_EQ(child->stdout_pipe(), nullptr);
    std::string screen;
    auto r = run_on(io, [&]() -> asio::awaitable<vc::Result<vc::proc::Output>> {
        using namespace asio::experimental::awaitable_operators;
        // The descriptor object takes over master and closes it when this coroutine ends, so there
        // is no separate close.
        asio::posix::stream_descriptor m(co_await asio::this_coro::executor, master);
        auto read_master = [&]() -> asio::awaitable<void> {
            char buf[4096];
            for (;;) {
                auto [ec, n] = co_await m.async_read_some(asio::buffer(buf),
                                                          asio::as_tuple(asio::use_awaitable));
                // Append before looking at ec, so that bytes delivered along with an error would
                // still be kept; on a plain error n is 0.
                screen.append(buf, n);
                if (ec) break;  // EIO once the child closed the slave
            }
        };
        std::optional<vc::Result<vc::proc::Output>> out;
        co_await (read_master() &&
                      [&]() -> asio::awaitable<void> { out.emplace(co_await child->collect()); }());
        co_return std::move(*out);
    }());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->err, "on-stderr\n");
    // The terminal's output processing turns each "\n" into "\r\n".
    EXPECT_EQ(screen, slave + "\r\nvia-ctty\r\n");
}

TEST(Process, AbandonedChildIsReapedInTheBackground) {
    asio::io_context io;
    pid_t pid = -1;
    {
        // The child sleeps past the end of this scope, so its Child object is destroyed while the
        // process still runs.
        SpawnOptions o{.program = "sh", .args = {"-c", "sleep 0.2"}};
        auto child = Child::spawn(io.get_executor(), o);
        ASSERT_TRUE(child.ok());
        pid = child->pid();
    }
    io.run();  // returns once the background reaper has finished
    int status = 0;
    // A child still running would give 0 and an unreaped one its pid; -1 with ECHILD means its
    // status has already been taken.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, FiftyConcurrentChildrenOnFourThreads) {
    asio::io_context io;
    std::atomic<int> good{0};
    constexpr int kChildren = 50;
    for (int i = 0; i < kChildren; ++i) {
        asio::co_spawn(
            io,
            [i, &good]() -> asio::awaitable<void> {
                // The argument after the script becomes $0, so child 10 prints "10" and exits with
                // 10 % 7 = 3. Mixed-up pipes or exit statuses between children would break the
                // match.
                SpawnOptions o{
                    .program = "sh",
                    .args = {"-c", "echo $0; head -c 200000 /dev/zero >&2; exit $(($0 % 7))",
                             std::to_string(i)}};
                auto r = co_await vc::proc::run(o);
                if (r.ok() && r->out == std::to_string(i) + "\n" && r->err.size() == 200000 &&
                    r->exit_code == i % 7) {
                    // Coroutines may finish on different threads at the same time, hence the
                    // atomic counter.
                    ++good;
                }
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    // All the coroutines are queued before the threads start, so no run() finds an empty context
    // and returns early.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kChildren);
}

}  // namespace
