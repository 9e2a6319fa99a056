// The network overview reader on a busy host's output: the recorded sections with the
// established connections repeated to thousands of lines, as a loaded web server prints them.
#include <benchmark/benchmark.h>

#include <string>

#include "app/commands/network.hpp"
#include "support/fixtures.hpp"

namespace {

std::string busy_output(std::size_t connections) {
    const std::string recorded = vc::testing::read_fixture("remote/network-overview-net-tools.txt");
    const std::string line =
        "tcp        0      0 127.0.0.1:39480         127.0.0.1:56863         ESTABLISHED\n";
    std::string many;
    for (std::size_t i = 0; i < connections; ++i) many += line;
    std::string out = recorded;
    out.insert(out.find("===FW_START==="), many);
    return out;
}

void BM_ParseNetworkOverview(benchmark::State& state) {
    const std::string text = busy_output(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(vc::network::parse_overview(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNetworkOverview)->Arg(10)->Arg(10000);

void BM_NetworkOverviewJson(benchmark::State& state) {
    const auto report = vc::network::parse_overview(busy_output(10000));
    for (auto _ : state) benchmark::DoNotOptimize(vc::json::to_json(report));
}
BENCHMARK(BM_NetworkOverviewJson);

}  // namespace
