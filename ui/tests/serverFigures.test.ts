import { describe, expect, it } from "vitest";
import type { LiveMetrics, SystemInfo } from "../lib/records";
import { formatBinarySize, formatUptimeLong, isWindowsServer, overviewFigures } from "../views/serverFigures";
import { formatByteSize, formatUptimeShort } from "../views/tabs/DetailsTab";

const GiB = 1024 ** 3;

function metrics(over: Partial<LiveMetrics> = {}): LiveMetrics {
  return {
    timestamp: "2026-01-01T00:00:00Z",
    cpu_percent: 12.34,
    ram_used_bytes: 2 * GiB,
    ram_total_bytes: 8 * GiB,
    ram_percent: 25,
    swap_used_bytes: 0,
    swap_total_bytes: 0,
    disk_used_bytes: 30 * GiB,
    disk_total_bytes: 100 * GiB,
    disk_percent: 30,
    net_rx_bytes_per_sec: 0,
    net_tx_bytes_per_sec: 0,
    load_avg_1m: 0.5,
    load_avg_5m: 0.25,
    load_avg_15m: 0.125,
    process_count: 99,
    ...over,
  };
}

const info: SystemInfo = {
  hostname: "web-1",
  os_name: "Debian GNU/Linux",
  os_version: "12",
  kernel: "6.1.0",
  arch: "x86_64",
  uptime_seconds: 90061,
  cpu_model: "Test CPU",
  cpu_cores: 4,
  ram_total_bytes: 16 * GiB,
  disk_total_bytes: 200 * GiB,
  disk_used_bytes: 50 * GiB,
  primary_ip: "127.0.0.1",
};

describe("size and uptime formatters", () => {
  it.each([
    [formatBinarySize, 0, "0 GiB"],
    [formatBinarySize, 512, "0.5 KiB"],
    [formatBinarySize, 1048576, "1 MiB"],
    [formatBinarySize, GiB, "1.0 GiB"],
    [formatBinarySize, 1024 ** 4, "1.0 TiB"],
    [formatUptimeLong, 0, "—"],
    [formatUptimeLong, 59, "0 minutes"],
    [formatUptimeLong, 3661, "1 hours, 1 minutes"],
    [formatUptimeLong, 90061, "1 days, 1 hours"],
    [formatByteSize, 0, "0 B"],
    [formatByteSize, 1023, "1023 B"],
    [formatByteSize, 1024, "1 KB"],
    [formatByteSize, 1536, "1.5 KB"],
    [formatByteSize, 1_000_000_000, "953.67 MB"],
    [formatByteSize, 8_589_934_592, "8 GB"],
    [formatByteSize, 16_777_216_000, "15.63 GB"],
    [formatUptimeShort, 0, "—"],
    [formatUptimeShort, -5, "—"],
    [formatUptimeShort, 59, "59s"],
    [formatUptimeShort, 3600, "1h 0m 0s"],
    [formatUptimeShort, 86400, "1d 0h 0m 0s"],
    [formatUptimeShort, 90061, "1d 1h 1m 1s"],
  ] as const)("%o(%d) reads %s", (format, value, text) => {
    expect(format(value)).toBe(text);
  });
});

describe("overview figures", () => {
  it("shows dashes and empty bars with nothing known", () => {
    const f = overviewFigures(null, null);
    expect([f.ramTotal, f.ramUsed, f.ramAvailable, f.diskTotal, f.diskUsed, f.diskAvailable]).toEqual(Array(6).fill("—"));
    expect([f.cpuUsed, f.ramUsage, f.diskUsage]).toEqual(["—", "—", "—"]);
    expect([f.cpuBar, f.ramBar, f.diskBar, f.cores]).toEqual([0, 0, 0, 1]);
  });

  it("clamps the bars to 1..100 and reads a full memory as nothing available", () => {
    expect(overviewFigures(metrics({ cpu_percent: 0.4 }), null).cpuBar).toBe(1);
    expect(overviewFigures(metrics({ cpu_percent: 150 }), null).cpuBar).toBe(100);
    const full = overviewFigures(metrics({ ram_used_bytes: 8 * GiB }), null);
    expect(full.ramAvailable).toBe("0 GiB");
  });

  it("computes the storage usage when the sample gives no percentage, with the bar held at 1 %", () => {
    const f = overviewFigures(metrics({ disk_percent: 0 }), null);
    expect(f.diskUsage).toBe("30%");
    expect(f.diskBar).toBe(1);
  });

  it("falls back to the system information without metrics", () => {
    const f = overviewFigures(null, info);
    expect([f.ramTotal, f.diskTotal, f.diskUsed, f.diskAvailable]).toEqual(["16.0 GiB", "200.0 GiB", "50.0 GiB", "150.0 GiB"]);
    expect([f.diskUsage, f.diskBar, f.cores, f.ramUsed]).toEqual(["25%", 25, 4, "—"]);
  });

  it("prefers the live sample over the system information", () => {
    const f = overviewFigures(metrics(), info);
    expect([f.cpuUsed, f.ramTotal, f.ramUsed, f.ramAvailable, f.ramUsage]).toEqual(["12.3%", "8.0 GiB", "2.0 GiB", "6.0 GiB", "25%"]);
    expect([f.diskTotal, f.diskUsage, f.diskBar]).toEqual(["100.0 GiB", "30%", 30]);
  });

  it.each([
    ["windows", null, true],
    [null, "Microsoft WINDOWS Server", true],
    ["linux", "Debian GNU/Linux", false],
    [null, null, false],
  ] as const)("os_type %s with os_name %s offers the remote desktop: %s", (osType, osName, expected) => {
    expect(isWindowsServer(osType, osName === null ? null : { ...info, os_name: osName })).toBe(expected);
  });
});
