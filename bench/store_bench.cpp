// Metric sample storage: reading the newest 60 samples of one server out of a million, and
// recording samples one by one, both through the store's own operations on a real file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "protocol/time.hpp"
#include "store/db.hpp"
#include "store/sqlite.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kServers = 10;
// Spread over kServers, this is 100000 samples for each server.
constexpr int kSamples = 1'000'000;

// The one place where ids are formed; the saved servers, the stored samples and the queries have
// to agree on them.
std::string server_id(int i) {
    return "server-" + std::to_string(i);
}

vc::ServerConfig server(int i) {
    vc::ServerConfig s;
    s.id = server_id(i);
    s.name = "bench " + std::to_string(i);
    s.host = "10.0.0." + std::to_string(i);
    s.username = "ops";
    s.created_at = vc::Timestamp::now();
    return s;
}

// Only the timestamp varies. The other values match the literals in the INSERT of fill(): 3 << 30
// is 3221225472 and 8 << 30 is 8589934592.
vc::LiveMetrics sample(std::int64_t second) {
    vc::LiveMetrics m;
    m.timestamp = vc::Timestamp{1'760'000'000 + second, 0};
    m.cpu_percent = 17.5F;
    m.ram_used_bytes = 3ULL << 30;
    m.ram_total_bytes = 8ULL << 30;
    m.net_rx_bytes_per_sec = 123'456;
    m.net_tx_bytes_per_sec = 65'432;
    m.load_avg_1m = 0.7F;
    m.load_avg_5m = 0.5F;
    m.load_avg_15m = 0.3F;
    m.process_count = 214;
    return m;
}

// Owns the temporary directory and the open database. A failure in setting up aborts, since
// timings over partly filled data would mean nothing.
struct Fixture {
    fs::path dir;
    std::unique_ptr<vc::Database> db;

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "vc-store-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable string, and
        // `tmpl` holds the real path afterwards.
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        const std::string path = (dir / "data.db").string();
        auto opened = vc::Database::open(path);
        if (!opened) std::abort();
        db = std::make_unique<vc::Database>(std::move(*opened));
        // Servers are stored before the samples, so the ids that the samples carry already exist.
        for (int i = 0; i < kServers; ++i) {
            if (!db->save_server(server(i))) std::abort();
        }
        const auto start = std::chrono::steady_clock::now();
        fill(path);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::fprintf(stderr, "fixture: %d samples of %d servers stored in %lld ms\n", kSamples,
                     kServers, static_cast<long long>(ms.count()));
        explain(path);
    }
    ~Fixture() {
        // Closes the database before its files are deleted. The error_code overload keeps a failed
        // removal from throwing out of the destructor.
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A million samples in one transaction on a side connection, interleaved across the
    // servers the way a collector polling all of them would leave them.
    static void fill(const std::string& path) {
        auto conn = vc::sqlite::open_connection(path);
        // With no explicit transaction, each of the million inserts would be committed on its own,
        // which is far slower.
        if (!conn || !conn->exec("BEGIN")) std::abort();
        auto stmt = vc::sqlite::Statement::prepare(
            conn->get(),
            "INSERT INTO server_metrics (server_id, ts, resolution, cpu, mem_used, mem_total, "
            "net_rx, net_tx, load1, load5, load15, proc_count) VALUES (?1, ?2, 'raw', 17.5, "
            "3221225472, 8589934592, 123456, 65432, 0.7, 0.5, 0.3, 214)");
        if (!stmt) std::abort();
        for (int n = 0; n < kSamples; ++n) {
            const int server = n % kServers;
            // The division comes first and is whole: n = 0 to 9 give second 0, n = 10 to 19 give
            // 2, and the last n gives 199998. Each server so gets one sample every two seconds.
            const std::int64_t second = n / kServers * 2;
            if (!stmt->bind_text(1, server_id(server)) ||
                !stmt->bind_text(2, vc::to_rfc3339_offset(sample(second).timestamp)) ||
                !stmt->run()) {
                std::abort();
            }
            // A statement that has run must be reset before it can be bound and run again.
            stmt->reset();
        }
        if (!conn->exec("COMMIT")) std::abort();
    }

    // Prints how SQLite would carry out the query, to show whether it uses an index or scans and
    // sorts. The parameters stay unbound, as the query itself is not run.
    static void explain(const std::string& path) {
        auto conn = vc::sqlite::open_connection(path);
        if (!conn) std::abort();
        auto stmt = vc::sqlite::Statement::prepare(
            conn->get(),
            "EXPLAIN QUERY PLAN SELECT ts, cpu, mem_used, mem_total, net_rx, net_tx, load1, load5, "
            "load15, proc_count FROM server_metrics WHERE server_id = ?1 ORDER BY ts DESC LIMIT "
            "?2");
        if (!stmt) std::abort();
        std::fprintf(stderr, "query plan of query_metrics:\n");
        while (true) {
            auto row = stmt->step();
            // An error and the end of the rows both stop the loop, since this output is only
            // informative.
            if (!row || !*row) break;
            // Column 3 of EXPLAIN QUERY PLAN holds the readable description of the step.
            auto detail = stmt->column_text(3);
            std::fprintf(stderr, "  %s\n", detail ? detail->c_str() : "?");
        }
    }
};

// Built on the first call and then shared, so the costly fill happens once, and only if a
// benchmark that needs it is run.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_QueryNewest60Of1M(benchmark::State& state) {
    auto& f = fixture();
    int server = 0;
    for (auto _ : state) {
        auto rows = f.db->query_metrics(server_id(server), 60);
        // A short result counts as a failure too, because reading fewer rows would look faster
        // than it is.
        if (!rows || rows->size() != 60) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(rows->data());
        // Moves on to the next server, so successive queries do not read the same rows.
        server = (server + 1) % kServers;
    }
}
BENCHMARK(BM_QueryNewest60Of1M)->Unit(benchmark::kMicrosecond);

void BM_Record10000OneByOne(benchmark::State& state) {
    auto& f = fixture();
    // Lies well past the 199998 where the fill ends, so the new samples are later than the stored
    // ones. It keeps counting across iterations, which gives each recorded sample its own
    // timestamp.
    std::int64_t second = 10'000'000;
    for (auto _ : state) {
        for (int i = 0; i < 10'000; ++i) {
            if (!f.db->record_metric(server_id(i % kServers), sample(second++), "raw")) {
                state.SkipWithError("record failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
// The count is fixed because the rows stay in the shared database: three iterations add 30000, or
// 3 percent.
BENCHMARK(BM_Record10000OneByOne)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
