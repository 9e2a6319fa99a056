// @vitest-environment jsdom
// The data layer's promises to the views, against a stand-in client whose answers the test
// releases: one call in flight per key, no poll while hidden, a reply only under its own key, a
// server's action forgotten once another server is shown, and a shared answer instead of a login.
import { QueryClientProvider, useQuery, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeQueryClient } from "../lib/queryClient";

interface Call {
  cmd: string;
  id: string;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}
const calls: Call[] = [];
const waiting = (cmd: string) => (id: string) =>
  new Promise((resolve, reject) => calls.push({ cmd, id, resolve, reject }));

vi.mock("../lib/backendClient", () => ({
  BackendClient: {
    getProcesses: waiting("get_processes"),
    getLiveMetrics: waiting("get_live_metrics"),
    rebootServer: waiting("reboot_server"),
  },
}));
const { fetchShared, liveMetricsQuery, processesQuery, refresh, sameRecordsOrNew, useServerMutation } = await import("../lib/queries");

let client: QueryClient;
const wrapper = ({ children }: { children: ReactNode }) => (
  <QueryClientProvider client={client}>{children}</QueryClientProvider>
);
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.id);

async function answer(index: number, value: unknown, ok = true) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
    const call = calls[index]!;
    if (ok) call.resolve(value);
    else call.reject(value);
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function usePolled({ id, period }: { id: string; period: number | false }) {
  return useQuery({ ...processesQuery(id), refetchInterval: period });
}

describe("polling through the query layer", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    calls.length = 0;
    client = makeQueryClient();
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("skips ticks and refreshes while the previous call still waits, and asks again after it answers", async () => {
    const { result } = renderHook(() => usePolled({ id: "a", period: 1000 }), { wrapper });
    await advance(5000);
    await act(async () => {
      await Promise.race([refresh(result.current), vi.advanceTimersByTimeAsync(10)]);
    });
    expect(sent("get_processes")).toEqual(["a"]);
    await answer(0, []);
    await advance(1000);
    expect(sent("get_processes")).toEqual(["a", "a"]);
  });

  it("makes no call while the document is hidden, none to catch up when it shows, and stops on unmount", async () => {
    let hidden = false;
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => (hidden ? "hidden" : "visible"));
    const { unmount } = renderHook(() => usePolled({ id: "a", period: 2000 }), { wrapper });
    await answer(0, []);
    hidden = true;
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(6000);
    });
    expect(calls).toHaveLength(1);
    hidden = false;
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(calls).toHaveLength(1);
    await advance(2000);
    expect(calls).toHaveLength(2);
    await answer(1, []);
    unmount();
    await advance(10000);
    expect(calls).toHaveLength(2);
  });

  it("asks at once for another key, restarts the period from there, and keeps a hung key from holding it", async () => {
    const { rerender } = renderHook((props: { id: string; period: number | false }) => usePolled(props), {
      wrapper,
      initialProps: { id: "a", period: 1000 },
    });
    await advance(900);
    rerender({ id: "b", period: 1000 });
    await advance(0);
    // "a" still hangs; "b" goes out at once all the same.
    expect(sent("get_processes")).toEqual(["a", "b"]);
    await answer(1, []);
    await advance(900);
    expect(sent("get_processes")).toEqual(["a", "b"]);
    await advance(100);
    expect(sent("get_processes")).toEqual(["a", "b", "b"]);
  });

  it("shows a reply only under the key it was asked for", async () => {
    const { result, rerender } = renderHook((props: { id: string; period: number | false }) => usePolled(props), {
      wrapper,
      initialProps: { id: "a", period: false },
    });
    rerender({ id: "b", period: false });
    await answer(0, [{ pid: 1 }]);
    expect(result.current.data).toBeUndefined();
    await answer(1, [{ pid: 2 }]);
    expect(result.current.data).toEqual([{ pid: 2 }]);
  });
});

describe("a server's action", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    calls.length = 0;
    client = makeQueryClient();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("reports its answer only while its server is still the one shown", async () => {
    const { BackendClient } = await import("../lib/backendClient");
    const seen: string[] = [];
    const { result, rerender } = renderHook(
      ({ id }: { id: string }) =>
        useServerMutation(id, { mutationFn: () => BackendClient.rebootServer(id) as Promise<unknown> }),
      { wrapper, initialProps: { id: "a" } },
    );
    act(() => result.current.mutate(undefined, { onSuccess: (reply) => seen.push(String(reply)) }));
    rerender({ id: "b" });
    await answer(0, "a rebooted");
    expect(seen).toEqual([]);
    expect(result.current.isIdle).toBe(true);
    act(() => result.current.mutate(undefined, { onSuccess: (reply) => seen.push(String(reply)) }));
    await answer(1, "b rebooted");
    expect(seen).toEqual(["b rebooted"]);
  });
});

describe("a shared read", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    calls.length = 0;
    client = makeQueryClient();
  });

  it("serves a fresh answer, joins a call on its way, and asks again when stale or after a failure", async () => {
    // In the page the fleet's cards keep every server's figures observed, so the cache holds them.
    const queries = client.getDefaultOptions().queries;
    client.setDefaultOptions({ queries: { ...queries, gcTime: 60_000 } });
    // Settles a read: the library hands answers on through timers of its own.
    const read = async () => {
      const pending = fetchShared(client, liveMetricsQuery("a"), 2000);
      pending.catch(() => undefined);
      await vi.advanceTimersByTimeAsync(0);
      return pending;
    };
    const first = fetchShared(client, liveMetricsQuery("a"), 2000);
    const joined = fetchShared(client, liveMetricsQuery("a"), 2000);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("get_live_metrics")).toEqual(["a"]);
    calls[0]!.resolve({ cpu_percent: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(await first).toEqual({ cpu_percent: 1 });
    expect(await joined).toEqual({ cpu_percent: 1 });

    await vi.advanceTimersByTimeAsync(1999);
    expect(await read()).toEqual({ cpu_percent: 1 });
    expect(calls).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(1);
    const stale = read();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(2);
    calls[1]!.reject("ssh: connect to host a port 22: Connection refused");
    await expect(stale).rejects.toBe("ssh: connect to host a port 22: Connection refused");

    // The answer before the failure is not taken for a live one.
    const again = read();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(3);
    calls[2]!.resolve({ cpu_percent: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(await again).toEqual({ cpu_percent: 3 });
  });
});

describe("a listing read again", () => {
  const row = (pid: number, cpu: number) => ({ pid, cpu_percent: cpu, command: "worker" });
  const last = [row(1, 0.5), row(2, 1)];
  it.each([
    ["the same records", [row(1, 0.5), row(2, 1)], true],
    ["one figure changed", [row(1, 0.5), row(2, 1.5)], false],
    ["a record more", [row(1, 0.5), row(2, 1), row(3, 0)], false],
    ["a record with a field more", [row(1, 0.5), { ...row(2, 1), user: "root" }], false],
    ["no list", null, false],
  ])("with %s keeps the last answer: %s", (_, next, kept) => {
    expect(sameRecordsOrNew(last, next) === last).toBe(kept);
    if (!kept) expect(sameRecordsOrNew(last, next)).toBe(next);
  });

  it("keeps the last answer through the cache, so its readers see no change", async () => {
    vi.useFakeTimers();
    client = makeQueryClient();
    const listed = vi.fn().mockResolvedValueOnce([row(1, 0.5)]).mockResolvedValueOnce([row(1, 0.5)]);
    const { result } = renderHook(() => useQuery({ ...processesQuery("a"), queryFn: listed }), { wrapper });
    await advance(0);
    const first = result.current.data;
    expect(first).toEqual([row(1, 0.5)]);
    await act(async () => void result.current.refetch());
    await advance(0);
    expect(listed).toHaveBeenCalledTimes(2);
    expect(result.current.data).toBe(first);
    cleanup();
    vi.useRealTimers();
  });
});
