// What the detail view's Overview shows for a server's last metrics and system information.
import type { LiveMetrics, SystemInfo } from "../lib/records";

const KiB = 1024;
const MiB = KiB * 1024;
const GiB = MiB * 1024;
const TiB = GiB * 1024;

export const NOT_AVAILABLE = "—";

export function formatBinarySize(bytes: number | null | undefined): string {
  if (!bytes) return "0 GiB";
  if (bytes < MiB) return `${(bytes / KiB).toFixed(1)} KiB`;
  if (bytes < GiB) return `${(bytes / MiB).toFixed(0)} MiB`;
  if (bytes < TiB) return `${(bytes / GiB).toFixed(1)} GiB`;
  return `${(bytes / TiB).toFixed(1)} TiB`;
}

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

// Installed sizes as the Details tab and the wizard print them (1024-based, up to two decimals).
export function formatByteSize(bytes: number): string {
  if (bytes === 0) return "0 B";
  const e = Math.min(BYTE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = Math.round((bytes / 1024 ** e) * 100) / 100;
  return `${value} ${BYTE_UNITS[e]}`;
}

export function formatUptimeLong(seconds: number | null | undefined): string {
  if (!seconds) return NOT_AVAILABLE;
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d > 0) return `${d} days, ${h} hours`;
  if (h > 0) return `${h} hours, ${m} minutes`;
  return `${m} minutes`;
}

const clampBar = (percent: number) => Math.min(100, Math.max(1, percent));

export interface OverviewFigures {
  cores: number;
  cpuUsed: string;
  cpuBar: number;
  cpuModel: string | null;
  ramTotal: string;
  ramUsed: string;
  ramAvailable: string;
  ramUsage: string;
  ramBar: number;
  diskTotal: string;
  diskUsed: string;
  diskAvailable: string;
  diskUsage: string;
  diskBar: number;
}

// Non-zero values only: a zero means "not reported".
const given = (...values: (number | null | undefined)[]) => values.find((v) => !!v) ?? null;

export function overviewFigures(metrics: LiveMetrics | null, info: SystemInfo | null): OverviewFigures {
  const size = (bytes: number | null) => (bytes ? formatBinarySize(bytes) : NOT_AVAILABLE);

  const ramTotal = given(metrics?.ram_total_bytes, info?.ram_total_bytes);
  const ramUsed = given(metrics?.ram_used_bytes);
  const ramAvailable =
    metrics && metrics.ram_total_bytes && metrics.ram_used_bytes
      ? metrics.ram_total_bytes - metrics.ram_used_bytes
      : null;

  const diskUsed = given(metrics?.disk_used_bytes, info?.disk_used_bytes);
  const diskTotal = given(metrics?.disk_total_bytes, info?.disk_total_bytes);
  const computed = diskUsed !== null && diskTotal !== null ? (diskUsed / diskTotal) * 100 : null;
  let diskUsage = NOT_AVAILABLE;
  if (metrics?.disk_percent) diskUsage = `${metrics.disk_percent.toFixed(0)}%`;
  else if (computed !== null) diskUsage = `${computed.toFixed(0)}%`;
  let diskBar = 0;
  if (metrics) diskBar = clampBar(metrics.disk_percent);
  else if (computed !== null) diskBar = Math.min(100, computed);

  return {
    cores: info?.cpu_cores || 1,
    cpuUsed: metrics ? `${metrics.cpu_percent.toFixed(1)}%` : NOT_AVAILABLE,
    cpuBar: metrics ? clampBar(metrics.cpu_percent) : 0,
    cpuModel: info?.cpu_model || null,
    ramTotal: size(ramTotal),
    ramUsed: size(ramUsed),
    // Total equal to used is a real "nothing left", not a missing figure.
    ramAvailable: ramAvailable === null ? NOT_AVAILABLE : formatBinarySize(ramAvailable),
    ramUsage: metrics ? `${metrics.ram_percent.toFixed(0)}%` : NOT_AVAILABLE,
    ramBar: metrics ? clampBar(metrics.ram_percent) : 0,
    diskTotal: size(diskTotal),
    diskUsed: size(diskUsed),
    diskAvailable:
      diskUsed !== null && diskTotal !== null && diskTotal >= diskUsed
        ? formatBinarySize(diskTotal - diskUsed)
        : NOT_AVAILABLE,
    diskUsage,
    diskBar,
  };
}

// Servers saved as Windows, or whose probe says so, get the remote desktop tab.
export function isWindowsServer(osType: string | null | undefined, info: SystemInfo | null): boolean {
  return osType === "windows" || (info?.os_name ?? "").toLowerCase().includes("windows");
}
