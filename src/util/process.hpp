#pragma once
// The one child-process runner of the backend.
//
// Children are started with posix_spawnp in a new session (so a program such as ssh can never
// prompt on the terminal the app was started from) with every descriptor but 0, 1 and 2 closed.
// Their pipe ends are asio pipes and their exit is awaited through a pidfd, so any number of
// children can be driven by coroutines on an io_context that several threads run. (Process v2's
// own launcher hangs in that setting, which is why this exists.)
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>

#include "util/result.hpp"

namespace vc::proc {

enum class StdinMode {
    Pipe,  // the parent writes through Child::stdin_pipe() / write_stdin()
    Null,  // /dev/null: a program that reads its input sees the end at once
};

struct SpawnOptions {
    std::string program{};            // looked up on PATH unless it contains a '/'
    std::vector<std::string> args{};  // argv[1..]; argv[0] is `program`
    // Added to the environment the child inherits; a name already set is replaced.
    std::vector<std::pair<std::string, std::string>> env{};
    StdinMode stdin_mode = StdinMode::Pipe;
    // setsid() in the child. Off only for callers that really want to share our terminal.
    bool new_session = true;
    // Path of a terminal device (a pty slave). When set it becomes the child's standard input
    // and output and, with new_session, its controlling terminal; `stdin_mode` is ignored,
    // there is no stdout pipe and standard error stays a pipe.
    std::optional<std::string> terminal{};
};

// Everything a one-shot child produced.
struct Output {
    std::string out;  // raw bytes
    std::string err;  // raw bytes
    int exit_code = 0;
    // collect() stopped reading at its limit and killed the child: `out` and `err` are empty
    // and `exit_code` is that of the kill.
    bool over_limit = false;
};

// Exit status as one number: the exit code, or 128 + signal for a child killed by a signal.
int exit_code_from_status(int wait_status) noexcept;

class Child {
public:
    // Starts the child. The error message is the operating system's text for the failure
    // (e.g. "No such file or directory" when the program is not found).
    static Result<Child> spawn(const boost::asio::any_io_executor& ex, const SpawnOptions& opts);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child that was not waited for is not killed: it is reaped in the background when it
    // ends (on the executor it was started with), so it never stays a zombie.
    ~Child();

    pid_t pid() const noexcept;
    const boost::asio::any_io_executor& executor() const noexcept;

    // Null when stdin is not a pipe or was closed.
    boost::asio::writable_pipe* stdin_pipe() noexcept;
    // Null in terminal mode.
    boost::asio::readable_pipe* stdout_pipe() noexcept;
    boost::asio::readable_pipe& stderr_pipe() noexcept;

    // Writes all bytes to stdin. Error message: the OS text ("Broken pipe", ...). Writing to a
    // child that is gone fails with an error; it never raises SIGPIPE in our process.
    boost::asio::awaitable<Result<void>> write_stdin(std::string_view bytes);
    // Gives the child end of file on its input.
    void close_stdin() noexcept;

    // Waits for the end of the child and reaps it. Result: exit_code_from_status(). Call once.
    boost::asio::awaitable<Result<int>> wait();
    // Reads stdout (if it is a pipe) and stderr to their end concurrently while waiting for
    // the exit, so a chatty child never stalls on a full pipe. Once both together pass
    // `max_bytes` the child is killed and nothing more is kept (Output::over_limit), so a
    // child that never stops printing cannot fill our memory.
    boost::asio::awaitable<Result<Output>> collect(
        std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
    // Reads standard output (and standard error meanwhile) as it comes until `enough` is true
    // of the standard output read so far, or that output ends. Every byte read is kept and
    // comes first in what collect() returns. True when `enough` was satisfied. Past
    // `max_bytes` the child is killed as collect() does it, and collect() reports the limit.
    // False at once when standard output is no pipe.
    boost::asio::awaitable<bool> read_until(std::function<bool(std::string_view)> enough,
                                            std::size_t max_bytes);

    // Sends a signal (through the pidfd, so never to a recycled pid). False once the child
    // is gone. Safe to call from any thread while another one waits.
    bool kill(int signal = SIGKILL) noexcept;
    bool terminate() noexcept { return kill(SIGTERM); }

    bool reaped() const noexcept;

private:
    struct State;
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// Spawns, closes stdin (when it is a pipe) and collects everything.
boost::asio::awaitable<Result<Output>> run(SpawnOptions opts);

}  // namespace vc::proc
