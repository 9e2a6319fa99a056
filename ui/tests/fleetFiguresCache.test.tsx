// @vitest-environment jsdom
// The dashboard's figures as read from the query cache: what the refresh pass and the detail
// view put there shows, a failure keeps the last sample, an unchanged cache gives the same
// snapshot (no redraw), and a server's figures leave with the server.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useFleetStore } from "../lib/fleet";
import { useFleetFigures, useForgetUnlisted } from "../lib/fleetFigures";
import { liveMetricsQuery, queryKeys } from "../lib/queries";
import { makeQueryClient } from "../lib/queryClient";
import type { LiveMetrics, ServerConfig, SystemInfo } from "../lib/records";

let client: QueryClient;
const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
const listed = (...ids: string[]) => ids.map((id) => ({ id, name: id, host: "h" }) as ServerConfig);
const SAMPLE = { cpu_percent: 1, ram_percent: 2, disk_percent: 3 } as LiveMetrics;
const INFO = { os_name: "Debian", os_version: "12", cpu_cores: 2 } as SystemInfo;

beforeEach(() => {
  client = makeQueryClient();
  useFleetStore.getState().load(listed("a", "b"));
});
afterEach(() => {
  cleanup();
  useFleetStore.getState().clear();
});

describe("fleet figures", () => {
  it("follow the cache: answers show, a failure keeps the last sample, nothing new keeps the snapshot", async () => {
    client.setQueryData(queryKeys.systemInfo("b"), INFO);
    const { result } = renderHook(() => useFleetFigures(), { wrapper });
    expect(result.current).toEqual({ metrics: {}, infos: { b: INFO } });

    act(() => void client.setQueryData(queryKeys.liveMetrics("a"), SAMPLE));
    expect(result.current.metrics).toEqual({ a: SAMPLE });
    const before = result.current;

    await act(async () => {
      await client
        .fetchQuery({ ...liveMetricsQuery("a"), queryFn: () => Promise.reject(new Error("refused")), staleTime: 0 })
        .catch(() => undefined);
    });
    expect(result.current).toBe(before);
  });

  it("drop the figures of a server that leaves the list, and only of that one, also while no dashboard reads them", () => {
    client.setQueryData(queryKeys.liveMetrics("a"), SAMPLE);
    client.setQueryData(queryKeys.liveMetrics("b"), SAMPLE);
    client.setQueryData(queryKeys.systemInfo("a"), INFO);
    renderHook(() => useForgetUnlisted(), { wrapper });
    act(() => useFleetStore.getState().remove("a"));
    expect(client.getQueryData(queryKeys.liveMetrics("a"))).toBeUndefined();
    expect(client.getQueryData(queryKeys.systemInfo("a"))).toBeUndefined();
    const { result } = renderHook(() => useFleetFigures(), { wrapper });
    expect(result.current.metrics).toEqual({ b: SAMPLE });
  });
});
