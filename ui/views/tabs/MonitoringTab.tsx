import { useEffect, useRef, useState, type ReactNode } from "react";
import { Activity, Cpu, Download, HardDrive, Pause, Play, Wifi } from "lucide-react";
import type { LiveMetrics, ServerConfig } from "../../lib/records";
import { Button } from "../../components/Button";
import { mergeClasses } from "../../lib/mergeClasses";
import { LIVE_MS, refresh, useLiveMetrics } from "../../lib/queries";
import { offerDownload } from "../../lib/download";
import { MetricChart, type ChartSeries } from "./MetricChart";
import {
  MONITOR_RANGES,
  appendSample,
  megabytesPerSecond,
  metricsCsv,
  metricsCsvName,
  type MonitorRange,
} from "./monitoringData";

export { MetricChart } from "./MetricChart";
export type { MetricChartProps, ChartSeries, ChartPoint } from "./MetricChart";

export interface MonitoringTabProps {
  server: ServerConfig;
}

function series(samples: readonly LiveMetrics[], name: string, color: string, pick: (s: LiveMetrics) => number, unit?: string): ChartSeries {
  return { name, color, unit, data: samples.map((s) => ({ timestamp: s.timestamp, value: pick(s) })) };
}

const percent = (v: number) => `${Math.round(v)}%`;
const twoDecimals = (v: number) => v.toFixed(2);
const oneDecimal = (v: number) => v.toFixed(1);

function StatCard({ label, icon, children }: { label: string; icon: ReactNode; children: ReactNode }) {
  return (
    <div className="rounded-lg border border-border-subtle bg-surface p-4">
      <div className="mb-2 flex items-center justify-between">
        <span className="text-caption font-semibold uppercase tracking-wider text-muted">{label}</span>
        {icon}
      </div>
      {children}
    </div>
  );
}

function ChartBlock({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2">
      <h3 className="text-section-title text-primary">{title}</h3>
      {children}
    </section>
  );
}

export function MonitoringTab({ server }: MonitoringTabProps) {
  const [range, setRange] = useState<MonitorRange>("15m");
  const [paused, setPaused] = useState(false);
  const [samples, setSamples] = useState<LiveMetrics[]>([]);
  const [latest, setLatest] = useState<LiveMetrics | null>(null);
  const serverId = server.id;
  // The detail view around the tab polls these figures every period; the tab reads the same
  // answers instead of asking the server a second time. On entry an answer younger than one
  // period is this visit's first sample; otherwise one is fetched at once.
  const live = useLiveMetrics(serverId);
  const { data: sample, dataUpdatedAt, errorUpdatedAt, error } = live;
  const opened = useRef(Date.now());
  const taken = useRef<LiveMetrics | null>(null);
  const pausedNow = useRef(paused);
  pausedNow.current = paused;
  // The sample asked for by a pause or a resume is taken even while paused.
  const asked = useRef(false);

  // Another server starts a window of its own: its samples never share a chart or an export with
  // the previous server's.
  useEffect(() => {
    setSamples([]);
    setLatest(null);
    opened.current = Date.now();
    taken.current = null;
  }, [serverId]);

  useEffect(() => {
    if (!sample || sample === taken.current || dataUpdatedAt < opened.current - LIVE_MS) return;
    if (pausedNow.current && !asked.current) return;
    asked.current = false;
    taken.current = sample;
    setLatest(sample);
    setSamples((window) => appendSample(window, sample));
  }, [sample, dataUpdatedAt]);

  useEffect(() => {
    if (errorUpdatedAt >= opened.current) console.error("Failed to fetch live metrics:", error);
  }, [errorUpdatedAt, error]);

  // Pausing and resuming each take one sample at once (joining a call already on its way).
  const togglePause = () => {
    asked.current = true;
    setPaused((p) => !p);
    void refresh(live);
  };

  const exportCsv = () => {
    if (samples.length === 0) return;
    offerDownload(metricsCsv(samples), "text/csv;charset=utf-8;", metricsCsvName(server.name, range));
  };

  const charts: { title: string; series: ChartSeries[]; yMin?: number; yMax?: number; formatY: (v: number) => string }[] = [
    {
      title: "CPU Utilization (%)",
      series: [series(samples, "CPU Usage", "var(--accent)", (s) => s.cpu_percent)],
      yMin: 0,
      yMax: 100,
      formatY: percent,
    },
    {
      title: "Memory Utilization (%)",
      series: [series(samples, "RAM Usage", "var(--status-ok)", (s) => s.ram_percent)],
      yMin: 0,
      yMax: 100,
      formatY: percent,
    },
    {
      title: "System Load Average",
      series: [
        series(samples, "Load 1m", "var(--accent)", (s) => s.load_avg_1m),
        series(samples, "Load 5m", "var(--status-warn)", (s) => s.load_avg_5m),
      ],
      yMin: 0,
      formatY: twoDecimals,
    },
    {
      title: "Network Throughput (MB/s)",
      series: [
        series(samples, "RX (Inbound)", "var(--status-ok)", (s) => megabytesPerSecond(s.net_rx_bytes_per_sec), " MB/s"),
        series(samples, "TX (Outbound)", "var(--accent)", (s) => megabytesPerSecond(s.net_tx_bytes_per_sec), " MB/s"),
      ],
      yMin: 0,
      formatY: oneDecimal,
    },
  ];

  return (
    <div className="flex select-none flex-col gap-6">
      <div className="flex flex-wrap items-center justify-between gap-3 rounded-lg border border-border-subtle bg-surface p-3">
        <div role="group" aria-label="Range" className="flex rounded-md bg-app p-0.5">
          {MONITOR_RANGES.map((r) => (
            <button
              key={r}
              type="button"
              aria-pressed={r === range}
              onClick={() => setRange(r)}
              className={mergeClasses(
                "rounded px-3 py-1 text-caption font-medium transition-colors",
                r === range ? "bg-elevated text-primary shadow-sm" : "text-secondary hover:text-primary",
              )}
            >
              {r}
            </button>
          ))}
        </div>
        <div className="flex items-center gap-2">
          {paused ? (
            <Button size="sm" variant="primary" onClick={togglePause}>
              <Play className="h-3.5 w-3.5" aria-hidden="true" />
              Resume Live
            </Button>
          ) : (
            <Button size="sm" variant="secondary" onClick={togglePause}>
              <Pause className="h-3.5 w-3.5" aria-hidden="true" />
              Pause
            </Button>
          )}
          <Button size="sm" variant="secondary" onClick={exportCsv}>
            <Download className="h-3.5 w-3.5" aria-hidden="true" />
            Export CSV
          </Button>
        </div>
      </div>

      {latest && (
        <div className="grid grid-cols-2 gap-4 sm:grid-cols-4">
          <StatCard label="CPU" icon={<Cpu className="h-4 w-4 text-accent" aria-hidden="true" />}>
            <p className="text-2xl font-bold text-primary">{latest.cpu_percent.toFixed(1)}%</p>
          </StatCard>
          <StatCard label="RAM" icon={<Activity className="h-4 w-4 text-status-ok" aria-hidden="true" />}>
            <p className="text-2xl font-bold text-primary">{latest.ram_percent.toFixed(1)}%</p>
          </StatCard>
          <StatCard label="Disk Used" icon={<HardDrive className="h-4 w-4 text-secondary" aria-hidden="true" />}>
            <p className="text-2xl font-bold text-primary">{latest.disk_percent.toFixed(1)}%</p>
          </StatCard>
          <StatCard label="Network" icon={<Wifi className="h-4 w-4 text-accent" aria-hidden="true" />}>
            <p className="pt-2 font-mono text-caption text-primary">
              ↓ {megabytesPerSecond(latest.net_rx_bytes_per_sec).toFixed(1)} MB/s · ↑{" "}
              {megabytesPerSecond(latest.net_tx_bytes_per_sec).toFixed(1)} MB/s
            </p>
          </StatCard>
        </div>
      )}

      <div className="grid grid-cols-1 gap-6 md:grid-cols-2">
        {charts.map((c) => (
          <ChartBlock key={c.title} title={c.title}>
            <MetricChart series={c.series} yMin={c.yMin} yMax={c.yMax} formatY={c.formatY} />
          </ChartBlock>
        ))}
      </div>
    </div>
  );
}
