/*
 * Measures the record types in both directions: writing live metric samples as one JSON array, and
 * building server configs from command arguments. The samples are filled in and the argument text
 * is parsed before the timed loops, so neither counts. One iteration handles kRecords records in
 * both cases, which is why the item rates multiply by it.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "protocol/records.hpp"

namespace {

constexpr int kRecords = 100'000;

void BM_WriteLiveMetrics(benchmark::State& state) {
    std::vector<vc::LiveMetrics> samples(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        auto& m = samples[static_cast<std::size_t>(i)];
        m.timestamp = vc::Timestamp{1709618828 + i, static_cast<std::uint32_t>(i) * 1000u};
        // Cycles through 0.0 to 99.9 in steps of a tenth, so the number of digits varies: i = 1234
        // gives 23.4.
        m.cpu_percent = static_cast<float>(i % 1000) / 10.0f;
        m.ram_used_bytes = 1'000'000ull * static_cast<std::uint64_t>(i);
        m.ram_total_bytes = 16ull << 30;
        m.ram_percent = 42.125f;
        m.disk_percent = 73.3f;
        m.net_rx_bytes_per_sec = static_cast<std::uint64_t>(i) * 17;
        m.load_avg_1m = 0.37f;
        m.load_avg_5m = 1.5f;
        m.load_avg_15m = 2.0f;
        m.process_count = 321;
    }
    std::string out;
    for (auto _ : state) {
        // Clearing normally keeps the string's capacity, so passes after the first measure writing
        // and not allocation.
        out.clear();
        out.push_back('[');
        for (const auto& m : samples) {
            m.serialize(out);
            out.push_back(',');
        }
        // Turns the comma after the last sample into the closing bracket. This relies on at least
        // one sample; with none it would overwrite the opening bracket.
        out.back() = ']';
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    // The samples do not change between passes, so the length left by the last pass holds for each
    // of them.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_WriteLiveMetrics)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadServerConfigArgs(benchmark::State& state) {
    const nlohmann::json args = nlohmann::json::parse(R"({"server":{
        "id":"8c1e2b1a-0000-4000-8000-000000000001","name":"Web","host":"10.0.0.5","port":22,
        "username":"root","auth_type":"private_key","key_path":"~/.ssh/id_ed25519",
        "group_name":"Prod","color_tag":null,"pinned":true,"os_type":"linux",
        "created_at":"2024-03-05T08:07:08.123+02:00","last_accessed_at":null}})");
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            auto r = vc::ServerConfig::from_command("save_server", "server", args);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadServerConfigArgs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
