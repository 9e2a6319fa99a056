// The busiest command: 20 get_live_metrics for one server sent together through the
// dispatcher, against 20 bare `ssh` runs of the same probe script started together, both on
// the loopback sshd in the same run, taking turns at going first, so machine load hits both alike.
// Reported: the dispatcher batch as the iteration time, the bare batch and the ratio as
// counters.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "ssh/exec.hpp"
#include "support/app_fixture.hpp"
#include "support/bare_process.hpp"
#include "support/sshd_fixture.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConcurrent = 20;

struct Setup {
    vc::ServerConfig server;
    std::unique_ptr<vc::test::AppFixture> app;
    std::vector<std::string> bare_argv;
};

Setup& setup() {
    static Setup s = [] {
        Setup x;
        vc::test::SshdFixture::get();  // before any thread: it sets up the environment
        x.server = vc::test::SshdFixture::get().server(vc::test::SshUser::Key);
        x.app = std::make_unique<vc::test::AppFixture>(8);
        x.app->save_server(x.server);
        auto prepared = vc::SshExecutor::build_base_ssh_command(x.server);
        x.bare_argv.push_back(prepared->command.program);
        for (const auto& a : prepared->command.args) x.bare_argv.push_back(a);
        x.bare_argv.emplace_back(vc::SshExecutor::kProbeScript);
        return x;
    }();
    return s;
}

// Seconds for kConcurrent get_live_metrics sent at once; false when any failed.
bool dispatcher_batch(double& seconds) {
    Setup& s = setup();
    std::mutex m;
    std::condition_variable cv;
    int left = kConcurrent;
    std::atomic<bool> all_ok{true};
    const nlohmann::json args = {{"serverId", s.server.id}};
    const std::shared_ptr<const vc::AppState> state = s.app->state();
    const auto start = Clock::now();
    for (int i = 0; i < kConcurrent; ++i) {
        vc::handle_invoke(state, "get_live_metrics", args, [&](vc::shell::Reply r) {
            if (!r.ok) all_ok = false;
            std::lock_guard lock(m);
            if (--left == 0) cv.notify_one();
        });
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return left == 0; });
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return all_ok;
}

// Seconds for kConcurrent plain ssh runs of the probe script started at once.
bool bare_batch(double& seconds) {
    Setup& s = setup();
    std::vector<pid_t> pids;
    const auto start = Clock::now();
    for (int i = 0; i < kConcurrent; ++i) {
        const pid_t pid = vc::test::spawn_bare(s.bare_argv);
        if (pid >= 0) pids.push_back(pid);
    }
    bool ok = pids.size() == kConcurrent;
    for (pid_t pid : pids) {
        const int status = vc::test::wait_bare(pid);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ok;
}

void BM_LiveMetrics20VsBareSsh20(benchmark::State& state) {
    double app_total = 0, bare_total = 0;
    for (auto _ : state) {
        double app = 0, bare = 0;
        // Alternate which batch goes first, so neither always meets a warmer (or busier) sshd.
        const bool app_first = state.iterations() % 2 == 0;
        const bool ok = app_first ? dispatcher_batch(app) && bare_batch(bare)
                                  : bare_batch(bare) && dispatcher_batch(app);
        if (!ok) {
            state.SkipWithError("a probe failed");
            break;
        }
        state.SetIterationTime(app);
        app_total += app;
        bare_total += bare;
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["app_batch_ms"] = app_total / n * 1000;
        state.counters["bare_batch_ms"] = bare_total / n * 1000;
        state.counters["ratio"] = app_total / bare_total;
    }
}
BENCHMARK(BM_LiveMetrics20VsBareSsh20)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
