/*
 * Runs one shell script on the server over ssh and turns its printed lines into a system
 * description and a first set of metrics. The probe call sorts out the failures first: a script
 * that never started, a run without a status, and an error exit with no output. Whatever else came
 * back goes, free of terminal escapes, to a parser that keeps a default for each value it cannot
 * read. The script's key words and the parser's prefixes form one contract and have to change
 * together.
 */
#include "ssh/system_probe.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "collector/proc.hpp"
#include "collector/text.hpp"
#include "ssh/framed_call.hpp"
#include "ssh/host_address.hpp"
#include "ssh/remote_command.hpp"
#include "util/coroutine_frames.hpp"
#include "util/terminal_escapes.hpp"
#include "util/unicode_space.hpp"

namespace vc {
namespace asio = boost::asio;

// Most facts are printed as one `KEY:value` line; memory and load are a bare key followed by raw
// lines from /proc. `df -P` keeps a filesystem on one line and `-k` makes its sizes KiB, while
// `lsblk -b` gives bytes, which the parser counts on. The raw string needs its own delimiter
// because the script itself contains `)"`, which would end a plain one.
const std::string_view SystemProbe::kProbeScript =
    R"VC(echo "===SYSINFO_START==="; echo "HOSTNAME:$(hostname 2>/dev/null || uname -n)"; echo "OS_NAME:$(. /etc/os-release 2>/dev/null && echo "$NAME" || uname -s)"; echo "OS_VERSION:$(. /etc/os-release 2>/dev/null && echo "$VERSION" || uname -r)"; echo "KERNEL:$(uname -r)"; echo "ARCH:$(uname -m)"; echo "UPTIME:$(cat /proc/uptime 2>/dev/null | cut -d' ' -f1 || echo 0)"; echo "CPU_CORES:$(nproc 2>/dev/null || grep -c ^processor /proc/cpuinfo 2>/dev/null || echo 1)"; echo "CPU_MODEL:$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | xargs || echo 'Generic CPU')"; echo "MEM_INFO:"; cat /proc/meminfo 2>/dev/null | head -n 10; echo "DISK_RAW:$(df -Pk / 2>/dev/null | tail -n 1)"; echo "LSBLK_SIZE:$(lsblk -b -d -n -o SIZE 2>/dev/null | awk '{s+=$1} END {print s}')"; echo "LOADAVG_INFO:"; cat /proc/loadavg 2>/dev/null; echo "===SYSINFO_END===")VC";

namespace {

// Casting a double outside the target's range is undefined, so the ends are handled first: NaN,
// zero and negatives give 0, and 2^64 or more gives the maximum. In between the fraction is cut
// off, so 12345.67 gives 12345.
std::uint64_t saturating_u64(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::optional<double> parse_f64(std::string_view t) {
    if (t.empty()) return std::nullopt;
    std::string_view body = t;
    // from_chars takes no leading `+`, so one is removed here. A second sign after it is refused,
    // or `+-5` would pass as -5.
    if (body.front() == '+') {
        body.remove_prefix(1);
        if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow alike; the sign of the text tells which.
        const bool neg = body.front() == '-';
        bool big = false;
        for (char c : body) {
            if (c == 'e' || c == 'E') break;
            if (c >= '1' && c <= '9') {
                big = true;
                break;
            }
            if (c == '.') break;
        }
        if (ptr != body.data() + body.size()) return std::nullopt;
        return big ? (neg ? -HUGE_VAL : HUGE_VAL) : 0.0;
    }
    // The number has to fill the whole text: `12abc` is refused, not read as 12.
    if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
    return v;
}

}  // namespace

asio::awaitable<Result<std::pair<SystemInfo, LiveMetrics>>> SystemProbe::probe_server(
    ServerConfig server) {
    // Taken before `server` is moved into the call below, because the parser needs the host
    // afterwards.
    const std::string host = bare_host(server.host);
    auto run = co_await run_wrapped(std::move(server), std::string(kProbeScript),
                                    std::string(RemoteCommand::kDefaultCwd));
    if (!run) co_return std::move(run).error();
    const SshExecResult* r = &run->result;
    if (!run->started) {
        // A login that ran nothing and claims success is no answer; one that failed says why in
        // what ssh or the server printed (nologin's notice), as the probe's own failure does.
        if (r->exit_code == 0) co_return make_error(std::move(run->not_started_error));
        co_return make_error("SSH probe failed with exit code " + std::to_string(r->exit_code) +
                             ": " + run->not_started_reason);
    }
    // A runner that was cut short without a status, and a status that claims success.
    if (!run->status_reported && r->exit_code == 0) {
        co_return make_error(shell_did_not_run_error(r->stderr));
    }
    // An error exit is fatal only when nothing was printed; with some output the parser uses what
    // arrived. The wording matters: diagnose_probe_failure() in tester.cpp compares this prefix
    // and then looks for `255:` to tell ssh's own failures from the remote side's.
    if (r->exit_code != 0 && r->stdout.empty()) {
        co_return make_error("SSH probe failed with exit code " + std::to_string(r->exit_code) +
                             ": " + strip_terminal_escapes(r->stderr));
    }
    // Escapes go first, since a colour code in front of a key would defeat the prefix tests in the
    // parser.
    co_return parse_probe_output(host, strip_terminal_escapes(r->stdout));
}

std::pair<SystemInfo, LiveMetrics> SystemProbe::parse_probe_output(std::string_view host,
                                                                   std::string_view output) {
    // These defaults stand when a key is missing or its value is empty. The host name falls back
    // to the host the caller passed; version and kernel stay empty.
    std::string hostname(host), os_name = "Linux", os_version, kernel, arch = "x86_64";
    std::string cpu_model = "Generic CPU";
    std::uint64_t uptime = 0, df_total = 0, disk_used = 0, lsblk_total = 0;
    std::uint32_t cores = 1;
    std::string mem_text, load_line;
    bool mem_on = false, load_on = false;

    // On a match `rest` becomes a view into `output`, so it is valid as long as that text is;
    // otherwise it is left untouched.
    auto take = [](std::string_view t, std::string_view key, std::string_view& rest) {
        if (!t.starts_with(key)) return false;
        rest = t.substr(key.size());
        return true;
    };
    // An empty value never replaces what the field holds, so a command that printed nothing leaves
    // the default in place.
    auto set_if = [](std::string& field, std::string_view value) {
        if (!value.empty()) field.assign(value);
    };

    collector::LineReader lines(output);
    std::string_view line;
    while (lines.next(line)) {
        const std::string_view t = trim_unicode_space(line);
        std::string_view rest;
        if (take(t, "HOSTNAME:", rest)) {
            set_if(hostname, trim_unicode_space(rest));
        } else if (take(t, "OS_NAME:", rest)) {
            set_if(os_name, trim_unicode_space(rest));
        } else if (take(t, "OS_VERSION:", rest)) {
            set_if(os_version, trim_unicode_space(rest));
        } else if (take(t, "KERNEL:", rest)) {
            set_if(kernel, trim_unicode_space(rest));
        } else if (take(t, "ARCH:", rest)) {
            if (!trim_unicode_space(rest).empty()) arch.assign(rest);
        } else if (take(t, "UPTIME:", rest)) {
            const auto v = parse_f64(trim_unicode_space(rest));
            // An unreadable uptime becomes 0 and does not fail the probe.
            uptime = v ? saturating_u64(*v) : 0;
        } else if (take(t, "CPU_CORES:", rest)) {
            const auto v = collector::parse_u32(trim_unicode_space(rest));
            // Zero is turned into 1 as well, because the load is divided by this number below.
            cores = (v && *v != 0) ? *v : 1;
        } else if (take(t, "CPU_MODEL:", rest)) {
            set_if(cpu_model, trim_unicode_space(rest));
        } else if (take(t, "DISK_RAW:", rest)) {
            std::vector<std::string_view> fields;
            collector::TokenReader tokens(rest);
            std::string_view tok;
            while (tokens.next(tok)) fields.push_back(tok);
            // A line such as `/dev/sda1 1000 400 600 40% /` holds device, total, used and
            // available, so fields 1 and 2 are the ones wanted, in KiB. An empty or shortened line
            // leaves both sizes at 0.
            if (fields.size() >= 4) {
                if (auto v = collector::parse_u64(fields[1]))
                    df_total = collector::kib_to_bytes(*v);
                if (auto v = collector::parse_u64(fields[2]))
                    disk_used = collector::kib_to_bytes(*v);
            }
        } else if (take(t, "LSBLK_SIZE:", rest)) {
            lsblk_total = collector::parse_u64(trim_unicode_space(rest)).value_or(0);
        } else if (take(t, "MEM_INFO:", rest)) {
            mem_on = true;
            load_on = false;
            // Skips the reset at the end of the loop, which would close the section just opened.
            continue;
        } else if (take(t, "LOADAVG_INFO:", rest)) {
            mem_on = false;
            load_on = true;
            continue;
        } else {
            if (mem_on) {
                if (t.starts_with("Mem") || t.starts_with("Swap")) {
                    // Other meminfo lines, such as `Buffers`, are dropped. The newline is put back
                    // so that parse_meminfo() gets separate lines.
                    mem_text.append(line);
                    mem_text.push_back('\n');
                }
            } else if (load_on && !t.empty()) {
                // When /proc/loadavg printed nothing, the next line is the end marker, which must
                // not be taken for the load. After the first real line the section closes, so
                // later text cannot replace it.
                if (!t.starts_with("===")) {
                    load_line.assign(t);
                    load_on = false;
                }
            }
            // Lines without a key leave the section flags alone; otherwise a section would end
            // after its first line.
            continue;
        }
        // Every key line ends both sections.
        mem_on = load_on = false;
    }

    const MemInfo mem = ProcParser::parse_meminfo(mem_text);
    const LoadAvg load = load_line.empty() ? LoadAvg{} : ProcParser::parse_loadavg(load_line);
    // The size of the root filesystem is preferred. The sum over the disks steps in when df gave
    // no total or a total of 0.
    const std::uint64_t disk_total = df_total != 0 ? df_total : lsblk_total;

    // An estimate from the one-minute load, as the script takes no CPU samples: a load of 2 on 4
    // cores gives 50 percent. A load of 6 on 4 cores would give 150 and is held at 100, and an
    // idle machine shows 0.5.
    float cpu = load.load_1m / static_cast<float>(cores) * 100.0f;
    if (cpu < 0.5f) cpu = 0.5f;
    if (cpu > 100.0f) cpu = 100.0f;
    // Without a known total the share is 0, which avoids a division by zero; the disk share below
    // does the same.
    const float ram_percent = mem.mem_total == 0 ? 0.0f
                                                 : static_cast<float>(mem.mem_used) /
                                                       static_cast<float>(mem.mem_total) * 100.0f;
    const float disk_percent =
        disk_total == 0 ? 0.0f
                        : static_cast<float>(disk_used) / static_cast<float>(disk_total) * 100.0f;

    SystemInfo info;
    info.hostname = std::move(hostname);
    info.os_name = std::move(os_name);
    info.os_version = std::move(os_version);
    info.kernel = std::move(kernel);
    info.arch = std::move(arch);
    info.uptime_seconds = uptime;
    info.cpu_model = std::move(cpu_model);
    info.cpu_cores = cores;
    info.ram_total_bytes = mem.mem_total;
    info.disk_total_bytes = disk_total;
    info.disk_used_bytes = disk_used;
    // The host text as the caller passed it, with no lookup here, so it can be a name as well as
    // an address.
    info.primary_ip = std::string(host);

    LiveMetrics m;
    // The time of parsing by the local clock; the script sends no time of its own.
    m.timestamp = Timestamp::now();
    m.cpu_percent = cpu;
    m.ram_used_bytes = mem.mem_used;
    m.ram_total_bytes = mem.mem_total;
    m.ram_percent = ram_percent;
    m.swap_used_bytes = mem.swap_used;
    m.swap_total_bytes = mem.swap_total;
    m.disk_used_bytes = disk_used;
    m.disk_total_bytes = df_total;
    m.disk_percent = disk_percent;
    // The script reads no network counters, so there is no rate to report.
    m.net_rx_bytes_per_sec = 0;
    m.net_tx_bytes_per_sec = 0;
    m.load_avg_1m = load.load_1m;
    m.load_avg_5m = load.load_5m;
    m.load_avg_15m = load.load_15m;
    m.process_count = load.process_total;
    return {std::move(info), std::move(m)};
}

}  // namespace vc
