#include "app/commands/metrics.hpp"

#include <utility>

#include "app/commands/find_server.hpp"
#include "app/commands/process_listing.hpp"
#include "app/commands/remote.hpp"
#include "collector/process.hpp"
#include "ssh/exec.hpp"
#include "util/unicode_space.hpp"

namespace vc::commands {

namespace {

// Process 0 is the scheduler, 1 init, 2 the kernel thread daemon: signalling them takes an
// explicit override.
constexpr std::uint32_t kHighestGuardedPid = 2;

// The largest pid the kernel can hand out. A larger one is no process: bash's kill refuses it,
// but the `sudo kill` fallback runs /usr/bin/kill, which wraps 4294967295 round to -1, and
// kill(-1) signals every process the caller may signal.
constexpr std::uint32_t kHighestPid = 2147483647;

}  // namespace

boost::asio::awaitable<Answer> get_live_metrics(const AppState& state, std::string server_id) {
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto probe = co_await state.probes->probe(*server);
    if (!probe) co_return std::move(probe).error();
    const LiveMetrics& metrics = probe->second;
    // A lost sample must not cost the caller its live reading.
    (void)state.db->record_metric(server->id, metrics, "raw");
    co_return answer_value(metrics);
}

boost::asio::awaitable<Answer> get_system_info(const AppState& state, std::string server_id) {
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto probe = co_await state.probes->probe(std::move(server).value());
    if (!probe) co_return std::move(probe).error();
    co_return answer_value(probe->first);
}

boost::asio::awaitable<Answer> get_processes(const AppState& state, std::string server_id) {
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    auto listing = co_await read_remote(std::move(server).value(), std::string(kProcessListing));
    if (!listing) co_return std::move(listing).error();
    auto items = ProcessCollector::parse_ps_output(listing->stdout);
    ProcessCollector::order_busiest_first(items);
    // Every ps's own complaint is thrown away: what reaches standard error is the listing's
    // one line saying which tool lacks what.
    if (const auto reason = trim_unicode_space(listing->stderr); items.empty() && !reason.empty()) {
        co_return make_error(std::string(reason));
    }
    co_return answer_value(items);
}

boost::asio::awaitable<Answer> kill_process(const AppState& state, std::string server_id,
                                            std::uint32_t pid, std::int32_t signal, bool force) {
    const std::string p = std::to_string(pid);
    if (pid > kHighestPid) {
        co_return make_error("Refusing to kill PID " + p + ": not a process id (the largest is " +
                             std::to_string(kHighestPid) + ").");
    }
    if (pid <= kHighestGuardedPid && !force) {
        co_return make_error("Safety Guard: Refusing to kill PID " + p +
                             " (system init/kernel) without override.");
    }
    auto server = find_server(*state.db, server_id);
    if (!server) co_return std::move(server).error();
    // Both values are decoded numbers: nothing from outside reaches the remote shell as text.
    const std::string s = std::to_string(signal);
    auto killed = co_await run_checked(std::move(server).value(),
                                       "kill -" + s + " " + p + " || sudo kill -" + s + " " + p,
                                       "Failed to kill process " + p + ": ");
    if (!killed) co_return std::move(killed).error();
    co_return answer_value("Process " + p + " signal " + s + " sent successfully.");
}

}  // namespace vc::commands
