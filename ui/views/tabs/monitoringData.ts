import type { LiveMetrics } from "../../lib/records";

export const SAMPLE_WINDOW = 60;
export const MONITOR_RANGES = ["15m", "1h", "6h", "24h", "7d", "30d"] as const;
export type MonitorRange = (typeof MONITOR_RANGES)[number];

const MIB = 1_048_576;

// The window after one more sample: oldest first, the newest SAMPLE_WINDOW kept.
export function appendSample(window: readonly LiveMetrics[], sample: LiveMetrics): LiveMetrics[] {
  const next = [...window, sample];
  return next.length > SAMPLE_WINDOW ? next.slice(next.length - SAMPLE_WINDOW) : next;
}

export const CSV_HEADER = "Timestamp,CPU_Percent,RAM_Used_MB,RAM_Total_MB,Net_RX_KBps,Net_TX_KBps,Load1,Load5,Load15";

// JavaScript's own number text is the shortest form that reads back as the same number.
function shortest(value: number): string {
  return String(value);
}

export function metricsCsv(samples: readonly LiveMetrics[]): string {
  const rows = samples.map((s) =>
    [
      s.timestamp,
      s.cpu_percent.toFixed(2),
      (s.ram_used_bytes / MIB).toFixed(1),
      (s.ram_total_bytes / MIB).toFixed(1),
      (s.net_rx_bytes_per_sec / 1024).toFixed(1),
      (s.net_tx_bytes_per_sec / 1024).toFixed(1),
      shortest(s.load_avg_1m),
      shortest(s.load_avg_5m),
      shortest(s.load_avg_15m),
    ].join(","),
  );
  return `${CSV_HEADER}\n${rows.join("\n")}`;
}

export function metricsCsvName(serverName: string, range: string): string {
  return `metrics_${serverName}_${range}.csv`;
}

export function megabytesPerSecond(bytesPerSecond: number): number {
  return bytesPerSecond / MIB;
}
