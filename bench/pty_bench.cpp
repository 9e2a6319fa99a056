// `cat` of a 50 MiB file on the loopback sshd through a terminal session (bytes counted at the
// emitter) against a bare `ssh -tt` with the same options running the same `cat` into
// /dev/null. The two are interleaved in one loop so that drift of the machine affects both
// alike; the counters give each one's throughput and ours as a share of the bare one.
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "ssh/pty.hpp"
#include "support/bare_process.hpp"
#include "support/sshd_fixture.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// 50 times 2^20, or 52428800 bytes.
constexpr std::size_t kFileBytes = 50u << 20;
constexpr const char* kRemoteFile = "vc_pty_bench_50m.txt";

// Counts the bytes of every event and wakes the waiter at the closing notice.
class CountingEmitter : public vc::TerminalOutputEmitter {
public:
    // The bytes are added before closed_ is set, so a waiter that sees the flag also sees the
    // closing event counted. The notice is searched for within a single event, so it must arrive
    // unsplit. Setting the flag under the mutex keeps the wake-up from falling between the
    // waiter's check and its sleep.
    void emit(const vc::TerminalOutputEvent& e) override {
        bytes_ += e.data.size();
        if (e.data.find("[Session closed - ") != std::string::npos) {
            std::lock_guard lock(mutex_);
            closed_ = true;
            cv_.notify_all();
        }
    }
    // The emitter is reused between iterations, so this has to run before the next session starts;
    // a closed_ left over from the last run would end the next wait at once.
    void reset() {
        std::lock_guard lock(mutex_);
        bytes_ = 0;
        closed_ = false;
    }
    // Returns false if no notice comes within five minutes. The predicate is tested before
    // sleeping, so a notice that came earlier is not missed.
    bool wait_closed() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::minutes(5), [&] { return closed_; });
    }
    std::size_t bytes() const { return bytes_; }

private:
    // Atomic because emit adds to it without taking the mutex.
    std::atomic<std::size_t> bytes_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool closed_ = false;
};

void BM_TerminalCatVersusBareSsh(benchmark::State& state) {
    auto& fx = vc::test::SshdFixture::get();
    const auto server = fx.server(vc::test::SshUser::Key);
    const std::string dest = server.username + "@" + server.host;

    // Printable lines, as a terminal would be shown.
    std::vector<std::string> make = {"ssh",
                                     "-o",
                                     "StrictHostKeyChecking=accept-new",
                                     "-o",
                                     "BatchMode=yes",
                                     "-p",
                                     std::to_string(server.port),
                                     "-i",
                                     *server.key_path,
                                     dest,
                                     "yes 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU"
                                     " | head -c " +
                                         std::to_string(kFileBytes) + " > " + kRemoteFile};
    // The file is made once, ahead of the timed loop. No thread has been started yet, so this
    // early return has nothing to join.
    if (vc::test::run_bare(make, true) != 0) {
        state.SkipWithError("could not make the file on the server");
        return;
    }

    std::vector<std::string> bare = {"ssh"};
    auto args = vc::build_terminal_ssh_args(server);
    // Only the last argument is replaced, by the cat command; the others stay as a terminal
    // session would use them.
    args.back() = std::string("cat ") + kRemoteFile;
    bare.insert(bare.end(), args.begin(), args.end());

    asio::io_context io(4);
    // Keeps io.run() from returning while no session work is queued, as is the case before the
    // first session and during the bare runs.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });

    vc::PtySessionManager mgr;
    auto emitter = std::make_shared<CountingEmitter>();
    double ours_s = 0, bare_s = 0;
    std::size_t ours_bytes = 0;
    int n = 0;
    for (auto _ : state) {
        emitter->reset();
        std::promise<bool> started;
        auto t0 = Clock::now();
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // Creating the session falls inside the timed span, just as the bare ssh run
                // includes its own login.
                auto r = co_await mgr.create_session(emitter, "bench", server, 200, 50, "b");
                bool ok = r.ok();
                if (ok) {
                    // exec replaces the remote shell with cat, so the session ends with the file
                    // and the closing notice follows without a separate exit. The carriage return
                    // stands for the Enter key.
                    ok = (co_await mgr.write_input("bench",
                                                   std::string("exec cat ") + kRemoteFile + "\r"))
                             .ok();
                }
                // Reached whether or not the session could be made; without it the get() below
                // would block.
                started.set_value(ok);
            },
            asio::detached);
        // get() waits until the coroutine has reported, which keeps the locals it refers to alive
        // that long. A failed start skips the five-minute wait.
        const bool ok = started.get_future().get() && emitter->wait_closed();
        auto t1 = Clock::now();
        mgr.close_session("bench");
        const int st = vc::test::run_bare(bare);
        auto t2 = Clock::now();
        // The count is compared with "less than" because the session also emits more than the
        // file, such as the prompt, the echoed command and the closing notice.
        if (!ok || st != 0 || emitter->bytes() < kFileBytes) {
            state.SkipWithError("a run failed");
            break;
        }
        ours_s += std::chrono::duration<double>(t1 - t0).count();
        bare_s += std::chrono::duration<double>(t2 - t1).count();
        ours_bytes += emitter->bytes();
        ++n;
    }
    // Without dropping the guard, run() would not return and the joins below would hang. A break
    // out of the loop passes through here too.
    work.reset();
    for (auto& t : threads) t.join();
    // Guards the divisions below when no run succeeded. It has to follow the joins, since
    // destroying a joinable thread ends the program.
    if (n == 0) return;
    // Both rates use the file size and not the emitted bytes, so they compare the same work: 5
    // runs in 2.5 s are 104857600 bytes per second, shown as 100 MiB.
    const double ours_rate = static_cast<double>(kFileBytes) * n / ours_s;
    const double bare_rate = static_cast<double>(kFileBytes) * n / bare_s;
    state.counters["ours_MiB_per_s"] = ours_rate / (1 << 20);
    state.counters["bare_MiB_per_s"] = bare_rate / (1 << 20);
    state.counters["ours_share_of_bare"] = ours_rate / bare_rate;
    state.counters["emitted_bytes_per_run"] = static_cast<double>(ours_bytes) / n;
}
// Real time is used because the work happens on the io threads and in other processes, so the CPU
// time of this thread would say little.
BENCHMARK(BM_TerminalCatVersusBareSsh)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
