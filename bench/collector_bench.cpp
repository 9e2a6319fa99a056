// Throughput of the remote output readers on inputs the size the page asks for.
#include <benchmark/benchmark.h>

#include <string>

#include "collector/logs.hpp"
#include "collector/proc.hpp"
#include "collector/process.hpp"
#include "ssh/safety.hpp"
#include "support/fixtures.hpp"

namespace {

// Adds the collector/ prefix, so the callers below name just the file.
std::string read_fixture(const std::string& name) {
    return vc::testing::read_fixture("collector/" + name);
}

// The recorded rows repeated to `rows` rows under one header.
std::string repeated(const std::string& text, bool has_header, std::size_t rows) {
    // Only whole copies of the body are appended, so the result can pass `rows`: a body of 7 rows
    // asked for 300 gives 43 copies, 301 rows. Text with no newline yields an empty header,
    // because npos + 1 wraps to 0.
    std::string header, body = text;
    if (has_header) {
        header = text.substr(0, text.find('\n') + 1);
        body = text.substr(header.size());
    }
    // Rows are counted by their newlines, and the loop below advances by this count, so the body
    // must hold at least one. A last row without a newline would go uncounted and run into the
    // next copy.
    std::size_t per = 0;
    for (char c : body) per += c == '\n';
    std::string out = header;
    for (std::size_t n = 0; n < rows; n += per) out += body;
    return out;
}

void BM_ParseMeminfo(benchmark::State& state) {
    std::string text = read_fixture("meminfo.txt");
    for (auto _ : state) benchmark::DoNotOptimize(vc::ProcParser::parse_meminfo(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseMeminfo);

void BM_ParseLoadavg(benchmark::State& state) {
    std::string text = "0.20 0.27 0.14 1/177 9059\n";
    for (auto _ : state) benchmark::DoNotOptimize(vc::ProcParser::parse_loadavg(text));
}
BENCHMARK(BM_ParseLoadavg);

void BM_ParsePsOutput(benchmark::State& state) {
    // The first line of this recording holds column titles, so it is kept once and not repeated
    // among the rows.
    std::string text = repeated(read_fixture("ps_eo_recent.txt"), true, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vc::ProcessCollector::parse_ps_output(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePsOutput)->Arg(300)->Arg(3000);

void BM_ParseJournal(benchmark::State& state) {
    // Each line is a JSON record of its own, so there is no header to set aside.
    std::string text = repeated(read_fixture("journal.jsonl"), false, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vc::LogsCollector::parse_journalctl_json(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseJournal)->Arg(200)->Arg(2000);

void BM_CheckCommand(benchmark::State& state) {
    const char* commands[] = {"ls -la /var/log", "rm -rf /var/www", "  shutdown -h now  ",
                              "chmod -R 755 /srv"};
    for (auto _ : state) {
        for (const char* c : commands) {
            benchmark::DoNotOptimize(vc::TerminalSafetyChecker::check_command(c));
        }
    }
    // One iteration checks the whole array, hence the factor 4; it must change together with the
    // number of commands.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 4));
}
BENCHMARK(BM_CheckCommand);

}  // namespace
