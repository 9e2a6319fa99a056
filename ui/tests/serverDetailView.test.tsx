// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LiveMetrics, ServerConfig, SystemInfo } from "../lib/records";
import { serverRecord } from "./serverRecord";

// Every backend call waits until the test answers it, so the order of answers is the test's.
type Pending = { cmd: string; id: string; resolve: (v: unknown) => void; reject: (e: unknown) => void };
const pending: Pending[] = [];
function waiting(cmd: string) {
  return (id: string) => new Promise((resolve, reject) => pending.push({ cmd, id, resolve, reject }));
}
vi.mock("../lib/backendClient", () => ({
  secretKeys: { password: (id: string) => `server_${id}_pwd` },
  BackendClient: {
    hasSecret: () => Promise.resolve(true),
    getLiveMetrics: waiting("metrics"),
    getSystemInfo: waiting("info"),
    discoverSshKeys: () => Promise.resolve([]),
  },
}));
const { ServerDetailView } = await import("../views/ServerDetailView");
const { makeQueryClient } = await import("../lib/queryClient");
let client = makeQueryClient();

const GiB = 1024 ** 3;
const server = (id: string, name: string) => serverRecord(id, { name });
const metrics = (ramGiB: number): LiveMetrics => ({
  timestamp: "2026-01-01T00:00:00Z",
  cpu_percent: 10,
  ram_used_bytes: ramGiB * GiB,
  ram_total_bytes: 64 * GiB,
  ram_percent: 10,
  swap_used_bytes: 0,
  swap_total_bytes: 0,
  disk_used_bytes: GiB,
  disk_total_bytes: 10 * GiB,
  disk_percent: 10,
  net_rx_bytes_per_sec: 0,
  net_tx_bytes_per_sec: 0,
  load_avg_1m: 0,
  load_avg_5m: 0,
  load_avg_15m: 0,
  process_count: 1,
});
const info = (kernel: string): SystemInfo => ({
  hostname: "h",
  os_name: "Debian",
  os_version: "12",
  kernel,
  arch: "x86_64",
  uptime_seconds: 60,
  cpu_model: "cpu",
  cpu_cores: 2,
  ram_total_bytes: 64 * GiB,
  disk_total_bytes: 10 * GiB,
  disk_used_bytes: GiB,
  primary_ip: "",
});

// Answers the oldest waiting call of that kind, or the newest one.
async function answer(cmd: string, id: string, value: unknown, newest = false) {
  const match = (p: Pending) => p.cmd === cmd && p.id === id;
  const at = newest ? pending.length - 1 - [...pending].reverse().findIndex(match) : pending.findIndex(match);
  expect(pending.some(match), `a waiting ${cmd} call for ${id}`).toBe(true);
  const [call] = pending.splice(at, 1);
  // The data layer hands answers on through a timer of its own.
  await act(async () => {
    call!.resolve(value);
    await vi.advanceTimersByTimeAsync(0);
  });
}
const ramUsed = () => screen.getByRole("region", { name: "RAM" }).querySelectorAll("dd")[1]!.textContent;
const kernel = () => screen.getByRole("region", { name: "System Information" }).querySelectorAll("dd")[1]!.textContent;

function view(s: ServerConfig) {
  return (
    <QueryClientProvider client={client}>
      <ServerDetailView server={s} status="connected" onBack={() => {}} onOpenConsole={() => {}} />
    </QueryClientProvider>
  );
}

describe("server detail view replies", () => {
  beforeEach(() => {
    pending.length = 0;
    vi.useFakeTimers();
    client = makeQueryClient();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("drops the answers of a server no longer shown", async () => {
    const a = server("a", "Alpha");
    const b = server("b", "Bravo");
    const { rerender } = render(view(a));
    rerender(view(b));
    await answer("metrics", "a", metrics(7));
    await answer("info", "a", info("kernel-a"));
    expect(ramUsed()).toBe("—");
    expect(kernel()).toBe("—");
    await answer("metrics", "b", metrics(3));
    await answer("info", "b", info("kernel-b"));
    expect(ramUsed()).toBe("3.0 GiB");
    expect(kernel()).toBe("kernel-b");
  });

  it("starts no poll while the full load's call waits, shows its figures and system information, then polls on", async () => {
    render(view(server("a", "Alpha")));
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(pending.filter((p) => p.cmd === "metrics")).toHaveLength(1);
    await answer("metrics", "a", metrics(9));
    await answer("info", "a", info("kernel-a"));
    expect(ramUsed()).toBe("9.0 GiB");
    expect(kernel()).toBe("kernel-a");
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    await answer("metrics", "a", metrics(5));
    expect(ramUsed()).toBe("5.0 GiB");
    expect(kernel()).toBe("kernel-a");
    expect(pending.filter((p) => p.cmd === "info")).toHaveLength(0);
  });
});
