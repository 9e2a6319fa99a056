import type { ProcessItem } from "../../lib/records";

export type ProcessFilter = "all" | "user" | "system" | "high_cpu" | "high_mem";
export type ProcessSortKey = "pid" | "user" | "cpu_percent" | "mem_percent" | "mem_rss_bytes" | "command";
export type SortDirection = "asc" | "desc";

const PROTECTED_WORDS = ["systemd", "init", "sshd", "kthreadd", "login"];

// Plain substring tests on purpose: a command naming initdb or systemd-logind counts as well.
export function isProtected(p: ProcessItem): boolean {
  if (p.pid <= 2) return true;
  const command = p.command.toLowerCase();
  return PROTECTED_WORDS.some((w) => command.includes(w));
}

function isSystemUser(user: string): boolean {
  return user === "root" || user.startsWith("systemd");
}

export function filterProcesses(list: readonly ProcessItem[], filter: ProcessFilter, search: string): ProcessItem[] {
  const needle = search.toLowerCase();
  const searching = search.trim() !== "";
  return list.filter((p) => {
    switch (filter) {
      case "user":
        if (isSystemUser(p.user)) return false;
        break;
      case "system":
        if (!isSystemUser(p.user)) return false;
        break;
      case "high_cpu":
        if (!(p.cpu_percent >= 5)) return false;
        break;
      case "high_mem":
        if (!(p.mem_percent >= 5)) return false;
        break;
      default:
        break;
    }
    if (!searching) return true;
    return (
      p.command.toLowerCase().includes(needle) || p.user.toLowerCase().includes(needle) || String(p.pid).includes(needle)
    );
  });
}

const collator = new Intl.Collator();

// Stable: equal values keep the backend's order in either direction, so the comparison is negated
// for "desc" rather than the result reversed.
export function sortProcesses(list: readonly ProcessItem[], key: ProcessSortKey, direction: SortDirection): ProcessItem[] {
  const sign = direction === "asc" ? 1 : -1;
  return [...list].sort((a, b) => {
    const x = a[key];
    const y = b[key];
    const order = typeof x === "string" && typeof y === "string" ? collator.compare(x, y) : Number(x) - Number(y);
    return order * sign;
  });
}

export function formatRss(bytes: number): string {
  if (bytes === 0) return "0 B";
  const mb = bytes / 1_048_576;
  return mb < 1024 ? `${mb.toFixed(1)} MB` : `${(mb / 1024).toFixed(2)} GB`;
}

export function cpuBarColour(percent: number): string {
  if (percent > 50) return "var(--status-crit)";
  if (percent > 15) return "var(--status-warn)";
  return "var(--accent)";
}

export function memBarColour(percent: number): string {
  if (percent > 50) return "var(--status-crit)";
  if (percent > 20) return "var(--status-warn)";
  return "#06b6d4";
}
