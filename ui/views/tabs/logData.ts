import { whenIdle } from "../../lib/idle";
import type { LogItem } from "../../lib/records";

export const BUILT_IN_SOURCES = ["journald", "auth.log", "syslog", "nginx_access", "nginx_error", "dmesg"] as const;
export const LEVELS = ["ALL", "CRIT", "ERROR", "WARN", "INFO", "DEBUG"] as const;
export type LevelChip = (typeof LEVELS)[number];

// Counts by the exact level word: a level in other letter case counts only under "ALL".
export function levelCounts(entries: readonly LogItem[]): Record<LevelChip, number> {
  const counts: Record<LevelChip, number> = { ALL: entries.length, CRIT: 0, ERROR: 0, WARN: 0, INFO: 0, DEBUG: 0 };
  for (const e of entries) {
    const level = e.level as string;
    if (level !== "ALL" && (LEVELS as readonly string[]).includes(level)) counts[level as LevelChip] += 1;
  }
  return counts;
}

// Keys that stay with an entry from one read to the next. The backend's ids count the entry's place
// in the reply, so once the tail moves on by one line every id changes, and every row would be
// drawn and measured anew. An entry here is known by what it says; entries that say the same
// thing at the same time are told apart by their order.
export function entryKeys(entries: readonly LogItem[]): string[] {
  const seen = new Map<string, number>();
  return entries.map((e) => {
    const key = `${e.timestamp}\u0000${e.level}\u0000${e.unit}\u0000${e.message}`;
    const before = seen.get(key) ?? 0;
    seen.set(key, before + 1);
    return before === 0 ? key : `${key}\u0000${before}`;
  });
}

export function logExportText(entries: readonly LogItem[]): string {
  return entries.map((e) => `[${e.timestamp}] [${e.level}] [${e.unit}] ${e.message}`).join("\n");
}

export function logExportName(serverName: string, source: string, nowMs: number): string {
  return `${serverName}-${source}-${nowMs}.txt`;
}

// One formatter for every entry: building one per call (as the locale time methods do when given
// options) costs more than the rest of drawing a row. Building the first one loads the locale's
// data, tens of milliseconds, so both are built and used once while the page is idle: the first
// entries drawn find them ready. A time asked for sooner builds its formatter there and then.
function idleClock(options: Intl.DateTimeFormatOptions): () => Intl.DateTimeFormat {
  let clock: Intl.DateTimeFormat | null = null;
  const get = () => (clock ??= new Intl.DateTimeFormat(undefined, options));
  whenIdle(() => get().format(0));
  return get;
}

// Hours (24-hour clock), minutes and seconds with milliseconds, in the locale's separators.
const paneClock = idleClock({ hour: "2-digit", minute: "2-digit", second: "2-digit", fractionalSecondDigits: 3, hourCycle: "h23" });
// The locale's default time of day (what a plain toLocaleTimeString gives).
const plainClock = idleClock({ hour: "numeric", minute: "numeric", second: "numeric" });

export function logTime(timestamp: string): string {
  const when = new Date(timestamp);
  return Number.isNaN(when.getTime()) ? timestamp : paneClock().format(when);
}

export function plainTime(timestamp: string): string {
  const when = new Date(timestamp);
  return Number.isNaN(when.getTime()) ? timestamp : plainClock().format(when);
}

export type BadgeTone = "crit-solid" | "crit" | "warn" | "info" | "muted";

export function levelTone(level: string): BadgeTone {
  switch (level.toUpperCase()) {
    case "CRIT":
      return "crit-solid";
    case "ERROR":
      return "crit";
    case "WARN":
      return "warn";
    case "INFO":
      return "info";
    default:
      return "muted";
  }
}
