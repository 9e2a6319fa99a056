// @vitest-environment jsdom
// The root's background refresh against a stand-in client whose answers the test releases.
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_APP_SETTINGS, type LiveMetrics, type ServerConfig, type SystemInfo } from "../lib/records";
import { serverRecord } from "./serverRecord";

interface Pending<T> {
  serverId: string;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

const metricsCalls: Array<Pending<LiveMetrics>> = [];
const infoCalls: Array<Pending<SystemInfo>> = [];
let servers: ServerConfig[] = [];

function pending<T>(list: Array<Pending<T>>, serverId: string): Promise<T> {
  return new Promise<T>((resolve, reject) => list.push({ serverId, resolve, reject }));
}

vi.mock("../lib/backendClient", () => ({
  BackendClient: {
    getAppSettings: () => Promise.resolve({ ...DEFAULT_APP_SETTINGS, skip_launch_animation: true }),
    getServers: () => Promise.resolve(servers),
    getLiveMetrics: (id: string) => pending(metricsCalls, id),
    getSystemInfo: (id: string) => pending(infoCalls, id),
    updateAppSettings: () => Promise.resolve(null),
  },
}));

const { AppRoot } = await import("../views/AppRoot");
const { makeQueryClient } = await import("../lib/queryClient");
const { useFleetStore } = await import("../lib/fleet");

function app() {
  return (
    <QueryClientProvider client={makeQueryClient()}>
      <AppRoot />
    </QueryClientProvider>
  );
}

const server = (id: string) => serverRecord(id, { host: "127.0.0.1" });

const SAMPLE = { cpu_percent: 10, ram_percent: 20, disk_percent: 30 } as LiveMetrics;
const INFO = { os_name: "Debian", os_version: "12", cpu_cores: 2 } as SystemInfo;

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function answer(index: number, ok: boolean) {
  await act(async () => {
    const m = metricsCalls[index]!;
    const i = infoCalls[index]!;
    if (ok) {
      m.resolve(SAMPLE);
      i.resolve(INFO);
    } else {
      m.reject("ssh: connect to host 127.0.0.1 port 22: Connection refused");
      i.reject("ssh: connect to host 127.0.0.1 port 22: Connection refused");
    }
    await vi.advanceTimersByTimeAsync(0);
  });
}

describe("AppRoot refresh", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    metricsCalls.length = 0;
    infoCalls.length = 0;
    localStorage.clear();
    useFleetStore.setState({ servers: [], statuses: {}, selectedId: null });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("probes one server at a time and lets no tick start while a pass still runs", async () => {
    servers = [server("a"), server("b")];
    render(app());
    await flush();
    expect(metricsCalls.map((c) => c.serverId)).toEqual(["a"]);
    // Not yet probed: neither counts as online, and each card says it is still connecting.
    expect(screen.getByText("0/2 online")).toBeTruthy();
    expect(screen.getAllByRole("status", { name: "Server status: Connecting" })).toHaveLength(2);
    // An unreachable server holds the pass; ticks come and go without adding a probe.
    await flush(8000 * 3);
    expect(metricsCalls.map((c) => c.serverId)).toEqual(["a"]);
    await answer(0, false);
    expect(metricsCalls.map((c) => c.serverId)).toEqual(["a", "b"]);
    await answer(1, true);
    expect(screen.getByText("1/2 online")).toBeTruthy();
    await flush(8000);
    expect(metricsCalls.map((c) => c.serverId)).toEqual(["a", "b", "a"]);
  });

  it("drops a probe's answer for a server that is no longer listed", async () => {
    servers = [server("a")];
    vi.spyOn(window, "confirm").mockReturnValue(true);
    render(app());
    await flush();
    expect(metricsCalls).toHaveLength(1);
    // Clear Local Data empties the list while the probe of "a" is out.
    await act(async () => {
      screen.getAllByRole("button", { name: "Settings" })[0]!.click();
    });
    await act(async () => {
      screen.getByRole("button", { name: "Clear Local Data" }).click();
    });
    expect(screen.getByText("0/0 online")).toBeTruthy();
    await answer(0, true);
    expect(screen.getByText("0/0 online")).toBeTruthy();
    // Nothing is probed for an empty list.
    await flush(8000 * 2);
    expect(metricsCalls).toHaveLength(1);
  });
});
