// exec_command("true") against a bare `ssh ... true` on the loopback sshd: same server, same
// options, key login in batch mode. The two are interleaved in one loop so that drift of the
// machine affects both alike; the counters give the mean of each and our overhead as a ratio.
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <chrono>

#include "ssh/exec.hpp"
#include "support/async.hpp"
#include "support/bare_process.hpp"
#include "support/sshd_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void BM_ExecCommandVersusBareSsh(benchmark::State& state) {
    auto& fx = vc::test::SshdFixture::get();
    const auto server = fx.server(vc::test::SshUser::Key);
    auto prepared = vc::SshExecutor::build_base_ssh_command(server);
    std::vector<std::string> bare = {"ssh"};
    bare.insert(bare.end(), prepared->command.args.begin(), prepared->command.args.end());
    bare.emplace_back("true");

    double ours_s = 0, bare_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = vc::test::run_async(vc::SshExecutor::exec_command(server, "true", std::nullopt));
        auto t1 = Clock::now();
        const int st = vc::test::run_bare(bare);
        auto t2 = Clock::now();
        if (!r.ok() || r->exit_code != 0 || st != 0) {
            state.SkipWithError("a run failed");
            break;
        }
        ours_s += std::chrono::duration<double>(t1 - t0).count();
        bare_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours_s / n * 1e3;
    state.counters["bare_ms"] = bare_s / n * 1e3;
    state.counters["ratio"] = ours_s / bare_s;
}
BENCHMARK(BM_ExecCommandVersusBareSsh)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
