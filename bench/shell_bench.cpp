// Bridge round trips and cold start of the window. The window figures need an X server: when
// there is none, the benchmark re-runs itself under xvfb-run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "support/app_process.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Gives the window its own home, config and runtime directories below `dir`, so a run neither
// reads nor changes those of the user.
std::map<std::string, std::string> app_env(const vc::test::TempDir& dir) {
    for (const char* d : {"home", "cfg", "run"}) fs::create_directories(dir.sub(d));
    // The XDG rules ask for a runtime directory that only its owner can access.
    fs::permissions(dir.sub("run"), fs::perms::owner_all);
    return {{"HOME", dir.sub("home")},
            {"XDG_CONFIG_HOME", dir.sub("cfg")},
            {"XDG_RUNTIME_DIR", dir.sub("run")},
            {"XDG_DATA_HOME", dir.sub("home/.local/share")},
            {"XDG_CACHE_HOME", dir.sub("home/.cache")},
            {"DBUS_SESSION_BUS_ADDRESS", "\x01unset"},
            {"VC_SELF_CHECK", "1"},
            {"VC_SELF_CHECK_EXIT", "1"}};
}

// One window run: its self-check report and the time from spawn to the report.
std::pair<json, double> run_window(unsigned pings) {
    // Declared before the process, so it is removed after the process object is gone.
    vc::test::TempDir dir;
    auto env = app_env(dir);
    env["VC_SELF_CHECK_PINGS"] = std::to_string(pings);
    const auto t0 = Clock::now();
    auto app = vc::test::AppProcess::start({vc::testing::bin_dir() + "/veltor-console"}, env);
    const auto line = app.read_line_with_prefix("VC_SELF_CHECK ");
    // Taken as soon as the report line arrives, before wait(), so the time the window needs to
    // exit does not count.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    app.wait();
    // A null report tells the callers that the window ended or failed without printing one.
    if (!line) return {json(), ms};
    return {json::parse(*line), ms};
}

void BM_WindowPingRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        auto [report, ms] = run_window(1000);
        if (report.is_null()) {
            state.SkipWithError("the window did not report");
            return;
        }
        const double median = report["page"]["ping_median_ms"].get<double>();
        // SetIterationTime takes seconds: a median of 0.25 ms becomes 0.00025 and is shown as 250
        // us. The reported time is thus one ping, not the whole window run.
        state.SetIterationTime(median / 1000.0);
        state.counters["median_ms"] = median;
        state.counters["mean_ms"] = report["page"]["ping_mean_ms"].get<double>();
        state.counters["p90_ms"] = report["page"]["ping_p90_ms"].get<double>();
    }
}
// One iteration is enough, as a single window run already makes 1000 pings.
BENCHMARK(BM_WindowPingRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_ColdStartToFirstPaint(benchmark::State& state) {
    std::vector<double> starts, fcps;
    for (auto _ : state) {
        // Zero pings are asked for, so they do not delay the report.
        auto [report, ms] = run_window(0);
        if (report.is_null()) {
            state.SkipWithError("the window did not report");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        starts.push_back(ms);
        if (report["page"].contains("first_contentful_paint_ms")) {
            // Page times count from the start of navigation; shift them to the spawn.
            const double navigation_start = ms - report["page"]["ready_ms"].get<double>();
            // The report is taken to arrive when the page is ready. With 900 ms from spawn to
            // report, ready at 300 and first paint at 200, navigation began at 600 and the paint
            // came 800 ms after the spawn.
            fcps.push_back(navigation_start +
                           report["page"]["first_contentful_paint_ms"].get<double>());
        }
    }
    std::sort(starts.begin(), starts.end());
    // Sorting first makes the middle element the median, here index 2 of 5. The vector cannot be
    // empty: an iteration either adds a value or leaves the function.
    state.counters["spawn_to_ready_median_ms"] = starts[starts.size() / 2];
    if (!fcps.empty()) {
        std::sort(fcps.begin(), fcps.end());
        state.counters["spawn_to_first_contentful_paint_median_ms"] = fcps[fcps.size() / 2];
    }
}
BENCHMARK(BM_ColdStartToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LoopbackPingRoundTrip(benchmark::State& state) {
    vc::test::TempDir dir;
    auto bridge = vc::test::AppProcess::start(
        {vc::testing::bin_dir() + "/vc-ipc-bridge"},
        {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir.sub("cfg")}, {"VC_BRIDGE_PORT", "0"}});
    // The bridge is started with port 0, so the port to connect to is learnt from the line it
    // prints.
    const auto port_line = bridge.read_line_with_prefix("VC_BRIDGE_LISTENING ");
    if (!port_line) {
        state.SkipWithError("the bridge did not start");
        return;
    }
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    // Connected once, outside the loop, so the figures cover a request on an open connection and
    // not the TCP setup.
    socket.connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoul(*port_line))});
    http::request<http::string_body> req{http::verb::post, "/invoke", 11};
    req.set(http::field::host, "127.0.0.1");
    req.keep_alive(true);
    req.body() = R"({"cmd":"ping","args":{}})";
    // Sets the Content-Length from the body, so it must come after the body is filled in.
    req.prepare_payload();
    // Shared by all the reads, because a read may take in more bytes than one response needs and
    // leaves the rest here for the next.
    boost::beast::flat_buffer buffer;
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        http::write(socket, req);
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        benchmark::DoNotOptimize(res.body());
    }
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times[times.size() / 2];
    bridge.terminate();
    // Waits for the bridge to end before its temporary directory is removed on return.
    bridge.wait();
}
BENCHMARK(BM_LoopbackPingRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. The marker variable survives the exec, so a second start
    // that still finds no display goes on instead of starting itself again.
    if ((!display || !*display) && !std::getenv("VC_BENCH_INNER")) {
        setenv("VC_BENCH_INNER", "1", 1);
        std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                                      fs::read_symlink("/proc/self/exe").string()};
        // The caller's options are passed along, so filters and output flags still apply in the
        // inner run.
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        std::vector<char*> cargs;
        // These pointers refer into the strings of `args`, which must not change from here until
        // the exec.
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        // On success this does not return. On failure the program carries on, so benchmarks that
        // need no window can still run.
        execvp("xvfb-run", cargs.data());
        std::cerr << "xvfb-run not found; window benchmarks need an X server\n";
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
