// Throughput of the file and service command readers on outputs of the sizes a busy server
// gives: a big systemctl listing, a directory of many entries, an upload payload.
#include <benchmark/benchmark.h>

#include <string>

#include "app/commands/files.hpp"
#include "app/commands/services.hpp"
#include "protocol/json_writer.hpp"
#include "support/fixtures.hpp"
#include "util/base64.hpp"

namespace {

// The final size is reserved up front, so the appends do not reallocate. Zero times gives an empty
// string.
std::string repeated(const std::string& body, std::size_t times) {
    std::string out;
    out.reserve(body.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += body;
    return out;
}

void BM_ParseServiceUnits(benchmark::State& state) {
    // 13 recorded lines, two of them coloured, repeated to about 1300 units.
    const std::string text =
        repeated(vc::testing::read_fixture("remote/systemctl-list-units-colour.txt"), 100);
    // The timed work is parsing plus writing the JSON, while the byte rate below counts only the
    // input text.
    for (auto _ : state) {
        benchmark::DoNotOptimize(vc::json::to_json(vc::commands::parse_service_units(text)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseServiceUnits);

void BM_ParseDirectoryListing(benchmark::State& state) {
    // The rows differ in shape on purpose: a quoted name with spaces, a directory, a link with its
    // target after the arrow, and a seven-digit size that breaks the column width.
    const std::string rows =
        "-rw-r--r--  1 alice staff  812 2024-05-01 09:14:59 \"notes for today.txt\"\n"
        "drwx------  2 alice staff 4096 2024-05-01 09:15:02 \"private\"\n"
        "lrwxrwxrwx  1 alice staff    9 2024-05-01 09:00:00 \"latest\" -> \"notes.txt\"\n"
        "-rw-r--r--  1 alice staff 1048576 2024-05-01 09:14:59 \"archive-2024-05.tar.gz\"\n";
    const std::string text = "total 10000\n" + repeated(rows, 2500);  // 10000 entries
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            vc::json::to_json(vc::commands::parse_directory_listing(text, "/home/alice")));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDirectoryListing);

// Times the parser without the JSON step. The input is again 10000 entries, 2 rows times 5000, but
// has no links, so the gap to the benchmark above is not purely the cost of the JSON.
void BM_ParseDirectoryListingOnly(benchmark::State& state) {
    const std::string rows =
        "-rw-r--r--  1 alice staff  812 2024-05-01 09:14:59 \"notes for today.txt\"\n"
        "drwx------  2 alice staff 4096 2024-05-01 09:15:02 \"private\"\n";
    const std::string text = "total 10000\n" + repeated(rows, 5000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vc::commands::parse_directory_listing(text, "/home/alice"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDirectoryListingOnly);

void BM_DecodeBase64(benchmark::State& state) {
    // 1.5 MiB of payload text ("QUJD" = "ABC").
    const std::string text = repeated("QUJD", 393216);
    for (auto _ : state) benchmark::DoNotOptimize(vc::base64::decode_strict(text));
    // The rate counts encoded characters: 393216 groups of 4 are 1572864 bytes in, which decode to
    // 1179648 bytes. Whole groups need no padding, so the repeated text stays valid base64.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeBase64);

void BM_CheckFileText(benchmark::State& state) {
    // The text is exactly at the read limit and plain ASCII. The parentheses pick the
    // count-and-character constructor; braces would be read as a list of characters.
    const std::string text(vc::commands::kReadLimit, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(vc::commands::checked_file_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CheckFileText);

}  // namespace
