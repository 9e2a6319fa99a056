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
// drawn and measured anew. An entry here is known by its time, entries of the same time by their
// order among those. Rows compare what they show, so a key that passes to another entry of the
// same time only redraws that row.
export function entryKeys(entries: readonly LogItem[]): string[] {
  const keys = new Array<string>(entries.length);
  let previous = "";
  let repeat = 0;
  for (let i = 0; i < entries.length; i += 1) {
    const at = entries[i]!.timestamp;
    // Out of order, equal times need not be neighbours: count them over the whole list instead
    // (slower: every time is hashed). Times come as "…:05Z" or "…:05.250Z", which do not sort as
    // text across a whole second ("." before "Z"): compared without the zone letter, they do.
    if (withoutZone(at) < withoutZone(previous)) return keysInAnyOrder(entries);
    repeat = at === previous ? repeat + 1 : 0;
    previous = at;
    keys[i] = repeat === 0 ? at : `${at}\u0000${repeat}`;
  }
  return keys;
}

const withoutZone = (at: string) => (at.endsWith("Z") ? at.slice(0, -1) : at);

function keysInAnyOrder(entries: readonly LogItem[]): string[] {
  const seen = new Map<string, number>();
  return entries.map(({ timestamp: at }) => {
    const repeat = seen.get(at) ?? 0;
    seen.set(at, repeat + 1);
    return repeat === 0 ? at : `${at}\u0000${repeat}`;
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
// data, tens of milliseconds, so a log view asks for both to be built and used once while the page
// is idle (prepareLogClocks, as it opens), and the first entries drawn, which come after a remote
// read, find them ready. A page that shows no log never builds them. A time asked for sooner builds
// its formatter there and then.
function lazyClock(options: Intl.DateTimeFormatOptions): () => Intl.DateTimeFormat {
  let clock: Intl.DateTimeFormat | null = null;
  return () => (clock ??= new Intl.DateTimeFormat(undefined, options));
}

// Hours (24-hour clock), minutes and seconds with milliseconds, in the locale's separators.
const paneClock = lazyClock({ hour: "2-digit", minute: "2-digit", second: "2-digit", fractionalSecondDigits: 3, hourCycle: "h23" });
// The locale's default time of day (what a plain toLocaleTimeString gives).
const plainClock = lazyClock({ hour: "numeric", minute: "numeric", second: "numeric" });

let clocksAsked = false;
export function prepareLogClocks(): void {
  if (clocksAsked) return;
  clocksAsked = true;
  whenIdle(() => {
    paneClock().format(0);
    plainClock().format(0);
  });
}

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
