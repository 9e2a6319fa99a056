import { describe, expect, it } from "vitest";
import type { LiveMetrics } from "../../lib/records";
import { CSV_HEADER, SAMPLE_WINDOW, appendSample, metricsCsv, metricsCsvName } from "../../views/tabs/monitoringData";

function sample(i: number, extra: Partial<LiveMetrics> = {}): LiveMetrics {
  return {
    timestamp: `2026-12-16T10:00:${String(i % 60).padStart(2, "0")}Z`,
    cpu_percent: 12.345,
    ram_used_bytes: 1_572_864,
    ram_total_bytes: 8 * 1_048_576,
    ram_percent: 18.75,
    swap_used_bytes: 0,
    swap_total_bytes: 0,
    disk_used_bytes: 1,
    disk_total_bytes: 2,
    disk_percent: 50,
    net_rx_bytes_per_sec: 1536,
    net_tx_bytes_per_sec: 0,
    load_avg_1m: 0.82,
    load_avg_5m: 1,
    load_avg_15m: 0.5,
    process_count: 100,
    ...extra,
  };
}

describe("sample window", () => {
  it("keeps the newest 60, oldest first", () => {
    let window: LiveMetrics[] = [];
    for (let i = 0; i < SAMPLE_WINDOW + 1; i += 1) window = appendSample(window, sample(i, { process_count: i }));
    expect(window).toHaveLength(60);
    expect(window[0]!.process_count).toBe(1);
    expect(window[59]!.process_count).toBe(60);
  });
});

describe("metrics CSV", () => {
  it("writes the header, one line per sample and no line feed at the end", () => {
    const csv = metricsCsv([sample(1), sample(2, { cpu_percent: 100, load_avg_1m: 2.25, net_tx_bytes_per_sec: 51 })]);
    expect(csv).toBe(
      [
        CSV_HEADER,
        "2026-12-16T10:00:01Z,12.35,1.5,8.0,1.5,0.0,0.82,1,0.5",
        "2026-12-16T10:00:02Z,100.00,1.5,8.0,1.5,0.0,2.25,1,0.5",
      ].join("\n"),
    );
  });

  it("has exactly 60 data lines after 61 samples", () => {
    let window: LiveMetrics[] = [];
    for (let i = 0; i < 61; i += 1) window = appendSample(window, sample(i));
    const lines = metricsCsv(window).split("\n");
    expect(lines[0]).toBe(CSV_HEADER);
    expect(lines).toHaveLength(61);
  });

  it("names the file after the server and the range only", () => {
    expect(metricsCsvName("web 01", "7d")).toBe("metrics_web 01_7d.csv");
  });
});
