// The fleet as every view sees it: the server list, each server's status and the selection, in
// one store; each server's last metrics and system information live in the query cache under its
// own keys (queries.ts), which the refresh pass below fills one server after another and the
// dashboard reads through fleetFigures.ts.
import type { QueryClient } from "@tanstack/react-query";
import { create } from "zustand";
import { fetchShared, LIVE_MS, liveMetricsQuery, systemInfoQuery } from "./queries";
import type { ServerConfig } from "./records";
import { errorText } from "./errors";
import { HOST_KEY_CHANGED, HOST_KEY_UNTRUSTED, type ServerStatus } from "./status";

interface FleetState {
  servers: ServerConfig[];
  statuses: Record<string, ServerStatus>;
  selectedId: string | null;
  // The list as the backend returned it; every server is "connecting" until its first probe.
  load: (servers: ServerConfig[]) => void;
  add: (server: ServerConfig) => void;
  replace: (server: ServerConfig) => void;
  remove: (id: string) => void;
  clear: () => void;
  // A probe's outcome; dropped for a server that is no longer listed.
  setStatus: (id: string, status: ServerStatus) => void;
  select: (id: string | null) => void;
}

// Not yet probed in this run: neither reachable nor unreachable as far as the page knows.
const UNPROBED: ServerStatus = "connecting";

export const useFleetStore = create<FleetState>()((set) => ({
  servers: [],
  statuses: {},
  selectedId: null,
  load: (servers) =>
    set((s) => ({
      servers,
      statuses: Object.fromEntries(servers.map((server) => [server.id, s.statuses[server.id] ?? UNPROBED])),
    })),
  add: (server) =>
    set((s) => ({ servers: [...s.servers, server], statuses: { ...s.statuses, [server.id]: UNPROBED } })),
  replace: (server) => set((s) => ({ servers: s.servers.map((old) => (old.id === server.id ? server : old)) })),
  remove: (id) =>
    set((s) => {
      const statuses = { ...s.statuses };
      delete statuses[id];
      return { servers: s.servers.filter((server) => server.id !== id), statuses };
    }),
  clear: () => set({ servers: [], statuses: {}, selectedId: null }),
  setStatus: (id, status) =>
    set((s) => (s.servers.some((server) => server.id === id) ? { statuses: { ...s.statuses, [id]: status } } : s)),
  select: (selectedId) => set({ selectedId }),
}));

// The number of listed servers whose last probe succeeded.
export function onlineCount(servers: readonly ServerConfig[], statuses: Record<string, ServerStatus>): number {
  return servers.filter((s) => statuses[s.id] === "connected").length;
}

// Whether a read was refused with this lead-in.
function refusedWith(lead: string, outcomes: PromiseSettledResult<unknown>[]): boolean {
  return outcomes.some((o) => o.status === "rejected" && errorText(o.reason, "").startsWith(lead));
}

// A server whose host key is not trusted is not down: it waits for the user. One whose key
// changed is not down either, but something is wrong until the user has looked at it.
function failedStatus(...outcomes: PromiseSettledResult<unknown>[]): ServerStatus {
  if (refusedWith(HOST_KEY_CHANGED, outcomes)) return "error";
  if (refusedWith(HOST_KEY_UNTRUSTED, outcomes)) return "untrusted";
  return "offline";
}

// One server: both reads at once, and the probe waits for both. An answer younger than one
// live-metrics period (a detail view on screen polls it) serves instead of another login.
async function probe(client: QueryClient, server: ServerConfig): Promise<void> {
  const [metrics, info] = await Promise.allSettled([
    fetchShared(client, liveMetricsQuery(server.id), LIVE_MS),
    fetchShared(client, systemInfoQuery(server.id), LIVE_MS),
  ]);
  const ok = metrics.status === "fulfilled" && info.status === "fulfilled";
  useFleetStore.getState().setStatus(server.id, ok ? "connected" : failedStatus(metrics, info));
}

let passesRunning = 0;

export function passRunning(): boolean {
  return passesRunning > 0;
}

// One server after another, in list order; a server dropped from the list meanwhile is skipped.
export async function refreshPass(client: QueryClient, list: readonly ServerConfig[]): Promise<void> {
  if (list.length === 0) return;
  passesRunning += 1;
  try {
    for (const server of list) {
      if (!useFleetStore.getState().servers.some((s) => s.id === server.id)) continue;
      await probe(client, server);
    }
  } finally {
    passesRunning -= 1;
  }
}
