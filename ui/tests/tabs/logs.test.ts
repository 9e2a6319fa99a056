import { beforeAll, describe, expect, it } from "vitest";
import type { LogItem } from "../../lib/records";
import { entryKeys, levelCounts, levelTone, logExportName, logExportText, logTime, plainTime } from "../../views/tabs/logData";
import { MARKS_PER_MESSAGE, REGEX_TEXT_LIMIT, loadRegexEngine, makeMarker, regexEngineReady, type Piece } from "../../views/tabs/logMarks";

const marked = (pieces: Piece[]) => pieces.filter((p) => p.marked).map((p) => p.text);
const joined = (pieces: Piece[]) => pieces.map((p) => p.text).join("");

// First in the file: the engine loads only when asked.
describe("the pattern engine", () => {
  it("marks nothing with a pattern until it has loaded, and marks once it has", async () => {
    expect(regexEngineReady()).toBe(false);
    expect(marked(makeMarker("a+", true)("baaa"))).toEqual([]);
    expect(marked(makeMarker("a", false)("baaa"))).toEqual(["a", "a", "a"]);
    await loadRegexEngine();
    expect(regexEngineReady()).toBe(true);
    expect(marked(makeMarker("a+", true)("baaa"))).toEqual(["aaa"]);
  });
});

describe("log highlighting", () => {
  beforeAll(() => loadRegexEngine());

  it.each([
    { name: "plain, every occurrence, any case", query: "err", regex: false, message: "ERR one err two Err", marks: ["ERR", "err", "Err"] },
    { name: "plain, untrimmed query", query: "a ", regex: false, message: "a b a", marks: ["a "] },
    { name: "plain, pattern characters are literal", query: "a.c", regex: false, message: "abc a.c", marks: ["a.c"] },
    { name: "plain, non-overlapping", query: "aa", regex: false, message: "aaaaa", marks: ["aa", "aa"] },
    { name: "blank query marks nothing", query: "   ", regex: false, message: "a   b", marks: [] },
    { name: "regex alternation", query: "fail|warn", regex: true, message: "WARN: disk; Failed twice", marks: ["WARN", "Fail"] },
    { name: "regex classes", query: "\\d+ms", regex: true, message: "took 15ms then 300ms", marks: ["15ms", "300ms"] },
    { name: "invalid pattern marks nothing", query: "(", regex: true, message: "a ( b", marks: [] },
    { name: "back-reference marks nothing", query: "(a)\\2", regex: true, message: "aa", marks: [] },
    { name: "empty matches mark nothing", query: "x*", regex: true, message: "abxxc", marks: ["xx"] },
  ])("$name", ({ query, regex, message, marks }) => {
    const pieces = makeMarker(query, regex)(message);
    expect(marked(pieces)).toEqual(marks);
    expect(joined(pieces)).toBe(message);
  });

  // A backtracking engine needs about 2^n steps here; this finishes only because the work is linear.
  it("runs a catastrophic pattern over a long line", () => {
    const message = `probe (a+)+$ ${"a".repeat(REGEX_TEXT_LIMIT - 20)}!`;
    const pieces = makeMarker("(a+)+$", true)(message);
    expect(marked(pieces)).toEqual([]);
    expect(joined(pieces)).toBe(message);
    expect(marked(makeMarker("(a+)+$", true)("tail aaaa"))).toEqual(["aaaa"]);
  });

  it("does not run a pattern over a message past the limit, nor mark it at a cut", () => {
    const message = `${"a".repeat(REGEX_TEXT_LIMIT)}!`;
    const pieces = makeMarker("a+$", true)(message);
    expect(marked(pieces)).toEqual([]);
    expect(joined(pieces)).toBe(message);
    // A literal search is cheap at any length.
    expect(marked(makeMarker("!", false)(message))).toEqual(["!"]);
  });

  it("stops marking after a bounded number of marks and still shows the whole message", () => {
    const message = "ab".repeat(MARKS_PER_MESSAGE + 10);
    const pieces = makeMarker("a", false)(message);
    expect(marked(pieces)).toHaveLength(MARKS_PER_MESSAGE);
    expect(joined(pieces)).toBe(message);
  });
});

function entry(level: string, message: string, i = 0): LogItem {
  return {
    id: `1-${i}`,
    timestamp: "2026-12-16T10:00:00.5Z",
    level: level as LogItem["level"],
    unit: "nginx.service",
    message,
    source: "journald",
  };
}

describe("log levels and export", () => {
  it("counts exact level words, others only under ALL", () => {
    const counts = levelCounts([entry("ERROR", "a"), entry("error", "b"), entry("CRIT", "c"), entry("NOTICE", "d")]);
    expect(counts).toEqual({ ALL: 4, CRIT: 1, ERROR: 1, WARN: 0, INFO: 0, DEBUG: 0 });
  });

  it.each([
    ["CRIT", "crit-solid"],
    ["error", "crit"],
    ["Warn", "warn"],
    ["INFO", "info"],
    ["DEBUG", "muted"],
    ["NOTICE", "muted"],
  ])("badge of %s", (level, tone) => {
    expect(levelTone(level)).toBe(tone);
  });

  it("exports one line per entry with the received time and no final line feed", () => {
    expect(logExportText([entry("ERROR", "bind() failed", 0), entry("INFO", "started", 1)])).toBe(
      "[2026-12-16T10:00:00.5Z] [ERROR] [nginx.service] bind() failed\n[2026-12-16T10:00:00.5Z] [INFO] [nginx.service] started",
    );
    expect(logExportText([])).toBe("");
    expect(logExportName("web-01", "auth.log", 1797408000100)).toBe("web-01-auth.log-1797408000100.txt");
  });
});

// The one formatter made for all entries writes what the locale's own time methods write.
describe("log times", () => {
  it.each([
    ["2026-12-16T10:00:00.5Z"],
    ["2026-12-16T23:59:59.999+02:00"],
    ["2026-01-01T00:00:00Z"],
    ["2026-06-30T12:05:07.042Z"],
  ])("%s", (timestamp) => {
    const when = new Date(timestamp);
    const options = { hour: "2-digit", minute: "2-digit", second: "2-digit", fractionalSecondDigits: 3, hourCycle: "h23" } as const;
    expect(logTime(timestamp)).toBe(when.toLocaleTimeString(undefined, options));
    expect(plainTime(timestamp)).toBe(when.toLocaleTimeString());
  });

  it("shows a time it cannot read as it came", () => {
    expect(logTime("yesterday")).toBe("yesterday");
    expect(plainTime("")).toBe("");
  });
});

describe("log entry keys", () => {
  // Ids as the backend gives them: the time and the entry's place in the reply.
  const entry = (at: number, message: string, place: number): LogItem => ({
    id: `${at}-${place}`,
    timestamp: new Date(at).toISOString(),
    level: "INFO",
    unit: "nginx.service",
    message,
    source: "journald",
  });
  const read = (lines: [number, string][]) => lines.map(([at, message], place) => entry(at, message, place));

  it("keeps an entry's key when the tail moves on and its place in the reply changes", () => {
    const first = read([[1000, "a"], [2000, "b"], [3000, "c"]]);
    const next = read([[2000, "b"], [3000, "c"], [4000, "d"]]);
    expect(entryKeys(next).slice(0, 2)).toEqual(entryKeys(first).slice(1));
    expect(new Set(entryKeys(next)).size).toBe(3);
  });

  it.each([
    { name: "in order", times: [1000, 1000, 2000, 2000, 2000, 3000] },
    { name: "out of order", times: [2000, 1000, 2000, 1000, 3000, 1000] },
  ])("gives each entry a key of its own, times $name", ({ times }) => {
    const keys = entryKeys(read(times.map((at, i) => [at, `line ${i}`])));
    expect(new Set(keys).size).toBe(times.length);
  });

  it("tells apart entries that say the same at the same time, by their order", () => {
    const keys = entryKeys(read([[1000, "retry"], [1000, "retry"], [1000, "retry"]]));
    expect(new Set(keys).size).toBe(3);
    expect(entryKeys(read([[1000, "retry"], [1000, "retry"], [1000, "retry"], [2000, "done"]])).slice(0, 3)).toEqual(keys);
  });
});
