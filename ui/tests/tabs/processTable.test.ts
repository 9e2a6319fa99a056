import { describe, expect, it } from "vitest";
import type { ProcessItem } from "../../lib/records";
import {
  cpuBarColour,
  filterProcesses,
  formatRss,
  isProtected,
  memBarColour,
  sortProcesses,
  type ProcessFilter,
} from "../../views/tabs/processTable";

function proc(pid: number, command: string, extra: Partial<ProcessItem> = {}): ProcessItem {
  return {
    pid,
    ppid: 1,
    user: "deploy",
    cpu_percent: 0,
    mem_percent: 0,
    mem_rss_bytes: 0,
    state: "S",
    started: "10:00",
    command,
    ...extra,
  };
}

describe("protected processes", () => {
  it.each([
    [1, "/sbin/tini -- node", true],
    [2, "[kthreadd]", true],
    [3, "/usr/bin/python3 app.py", false],
    [812, "sshd: deploy@pts/0", true],
    [900, "/usr/lib/postgresql/15/bin/initdb -D /data", true],
    [901, "/lib/systemd/systemd-logind", true],
    [902, "/usr/bin/LOGIN-helper", true],
    [903, "sleep 600", false],
  ])("pid %i %s → %s", (pid, command, expected) => {
    expect(isProtected(proc(pid, command))).toBe(expected);
  });
});

describe("process filters and search", () => {
  const list = [
    proc(1, "/sbin/init", { user: "root", cpu_percent: 0.1 }),
    proc(412, "nginx: worker process", { user: "www-data", cpu_percent: 5.0, mem_percent: 1 }),
    proc(1234, "postgres: writer", { user: "postgres", cpu_percent: 4.9, mem_percent: 5 }),
    proc(77, "/lib/systemd/systemd-resolved", { user: "systemd-resolve" }),
    proc(88, "tail -f app log", { user: "deploy" }),
  ];
  const pids = (filter: ProcessFilter, search: string) => filterProcesses(list, filter, search).map((p) => p.pid);

  it.each([
    { filter: "all", search: "", pids: [1, 412, 1234, 77, 88] },
    { filter: "user", search: "", pids: [412, 1234, 88] },
    { filter: "system", search: "", pids: [1, 77] },
    { filter: "high_cpu", search: "", pids: [412] },
    { filter: "high_mem", search: "", pids: [1234] },
    { filter: "all", search: "   ", pids: [1, 412, 1234, 77, 88] },
    { filter: "all", search: "12", pids: [412, 1234] },
    { filter: "all", search: "NGINX", pids: [412] },
    { filter: "all", search: "postgres", pids: [1234] },
    { filter: "all", search: "tail ", pids: [88] },
    { filter: "all", search: "log ", pids: [] },
    { filter: "user", search: "systemd", pids: [] },
  ] as const)("$filter / '$search'", ({ filter, search, pids: expected }) => {
    expect(pids(filter, search)).toEqual(expected);
  });
});

describe("process sort", () => {
  it("compares PIDs as numbers", () => {
    const sorted = sortProcesses([proc(100, "a"), proc(99, "b"), proc(1000, "c")], "pid", "asc");
    expect(sorted.map((p) => p.pid)).toEqual([99, 100, 1000]);
  });

  it("orders texts by the locale, not by code unit", () => {
    const sorted = sortProcesses([proc(1, "x", { user: "bob" }), proc(2, "x", { user: "Alice" }), proc(3, "x", { user: "alice" })], "user", "asc");
    expect(sorted.map((p) => p.user.toLowerCase())).toEqual(["alice", "alice", "bob"]);
  });

  it("keeps the backend's order for equal values in both directions", () => {
    const list = [proc(5, "a", { cpu_percent: 1 }), proc(6, "b", { cpu_percent: 1 }), proc(7, "c", { cpu_percent: 3 })];
    expect(sortProcesses(list, "cpu_percent", "desc").map((p) => p.pid)).toEqual([7, 5, 6]);
    expect(sortProcesses(list, "cpu_percent", "asc").map((p) => p.pid)).toEqual([5, 6, 7]);
  });
});

describe("process cells", () => {
  it.each([
    [0, "0 B"],
    [4096, "0.0 MB"],
    [18_874_368, "18.0 MB"],
    [1024 * 1_048_576 - 1, "1024.0 MB"],
    [1024 * 1_048_576, "1.00 GB"],
    [3.5 * 1024 * 1_048_576, "3.50 GB"],
  ])("RSS %i → %s", (bytes, text) => {
    expect(formatRss(bytes)).toBe(text);
  });

  it.each([
    [130, "var(--status-crit)", "var(--status-crit)"],
    [50, "var(--status-warn)", "var(--status-warn)"],
    [20, "var(--status-warn)", "#06b6d4"],
    [15, "var(--accent)", "#06b6d4"],
  ])("bars at %d%%", (percent, cpu, mem) => {
    expect(cpuBarColour(percent)).toBe(cpu);
    expect(memBarColour(percent)).toBe(mem);
  });
});
