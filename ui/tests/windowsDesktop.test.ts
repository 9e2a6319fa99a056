import { describe, expect, it } from "vitest";
import {
  INITIAL_HISTORY,
  gatewayOf,
  nextStats,
  percentOr,
  rdpLink,
  runShellLine,
  storageValue,
} from "../views/tabs/windowsDesktop";
import type { LiveMetrics } from "../lib/records";

const server = { name: "win-01", host: "10.0.0.5" };

describe("rdp link", () => {
  it.each([
    ["10.0.0.5", "admin", "rdp://full%20address=s:10.0.0.5:3389&username=s:admin"],
    ["my host&x=1", "Jane Doe&co", "rdp://full%20address=s:my%20host%26x%3D1:3389&username=s:Jane%20Doe%26co"],
    ["h", "dom\\user", "rdp://full%20address=s:h:3389&username=s:dom%5Cuser"],
  ])("host %j user %j", (host, user, link) => {
    expect(rdpLink(host, user)).toBe(link);
  });
});

describe("shell window", () => {
  const output = (line: string, sysInfo: { hostname: string } | null = null) => {
    const history = runShellLine(INITIAL_HISTORY, line, server, sysInfo);
    return history.length === 0 ? null : history[history.length - 1];
  };

  it.each(["Get-Process", "get-process w3wp", "GET-PROCESS", "ps"])("%s prints the process table", (line) => {
    expect(output(line)?.output).toMatch(/^Handles  NPM\(K\)/);
    expect(output(line)?.output.split("\r\n")).toHaveLength(6);
  });

  it.each(["Get-Service", "Clear-Host", "ps aux", "whoami"])("%s gives the generic line", (line) => {
    expect(output(line)?.output).toBe("Command executed successfully on win-01. (ExitCode: 0)");
  });

  it("keeps the command as typed, trimmed", () => {
    expect(output("  Get-Process  ")?.command).toBe("Get-Process");
  });

  it.each(["cls", "CLS", "clear", " Clear "])("%s empties the history", (line) => {
    expect(runShellLine(INITIAL_HISTORY, line, server, null)).toEqual([]);
  });

  it("ignores a blank line", () => {
    expect(runShellLine(INITIAL_HISTORY, "   ", server, null)).toBe(INITIAL_HISTORY);
  });

  it("answers hostname from the system information, else the server name", () => {
    expect(output("hostname", { hostname: "WIN-BOX" })?.output).toBe("WIN-BOX");
    expect(output("hostname", { hostname: "" })?.output).toBe("win-01");
    expect(output("hostname")?.output).toBe("win-01");
  });

  it("lists the host and its gateway for ipconfig", () => {
    const lines = output("ipconfig /all")?.output.split("\r\n") ?? [];
    expect(lines[4]).toBe("   IPv4 Address. . . . . . . . . . . : 10.0.0.5");
    expect(lines[6]).toBe("   Default Gateway . . . . . . . . . : 10.0.0.1");
  });

  it.each([
    ["10.0.0.5", "10.0.0.1"],
    ["winbox", ".1"],
    ["win.corp.example", "win.corp.1"],
  ])("gateway of %s is %s", (host, gateway) => {
    expect(gatewayOf(host)).toBe(gateway);
  });
});

describe("link statistics tick", () => {
  const sequence = (values: number[]) => () => values.shift() ?? 0;

  it.each([
    [{ latency: 14, fps: 60 }, [0.9, 0.1], { latency: 15, fps: 60 }],
    [{ latency: 14, fps: 60 }, [0.2, 0.9], { latency: 13, fps: 59 }],
    [{ latency: 35, fps: 59 }, [0.9, 0.95], { latency: 35, fps: 60 }],
    [{ latency: 8, fps: 60 }, [0.5, 0.8], { latency: 8, fps: 60 }],
  ])("%j with draws %j becomes %j", (from, draws, to) => {
    expect(nextStats(from, sequence(draws))).toEqual(to);
  });

  it("never leaves its bounds", () => {
    let stats = { latency: 14, fps: 60 };
    for (let i = 0; i < 2000; i += 1) {
      stats = nextStats(stats, Math.random);
      expect(stats.latency).toBeGreaterThanOrEqual(8);
      expect(stats.latency).toBeLessThanOrEqual(35);
      expect([59, 60]).toContain(stats.fps);
    }
  });
});

describe("figures with fallbacks", () => {
  it.each([
    [null, "Online"],
    [{ disk_total_bytes: 0 }, "Online"],
    [{ disk_total_bytes: 107374182400 }, "100 GB"],
    [{ disk_total_bytes: 1.6 * 1024 ** 3 }, "2 GB"],
  ])("storage of %j reads %s", (info, text) => {
    expect(storageValue(info)).toBe(text);
  });

  it("shows metrics with one decimal, and the fixed figures when absent or zero", () => {
    const metrics = { cpu_percent: 12.345, ram_percent: 0 } as LiveMetrics;
    expect(percentOr(metrics, "cpu_percent", "4.2%")).toBe("12.3%");
    expect(percentOr(metrics, "ram_percent", "32.8%")).toBe("32.8%");
    expect(percentOr(null, "cpu_percent", "4.2%")).toBe("4.2%");
  });
});
