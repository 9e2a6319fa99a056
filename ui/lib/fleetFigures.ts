// Each listed server's last metrics and system information as the query cache holds them, for the
// dashboard's cards. Read through one listener on the cache, not an observer per server: with
// thousands of servers, observers for all of them made every status change of a refresh pass
// cost tens of milliseconds. Reading makes no call: the refresh pass and the detail view fill the
// cache.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { useQueryClient, type Query, type QueryClient } from "@tanstack/react-query";
import { useFleetStore } from "./fleet";
import type { LiveMetrics, SystemInfo } from "./records";

export interface FleetFigures {
  metrics: Record<string, LiveMetrics>;
  infos: Record<string, SystemInfo>;
}

// The key families read, and where each lands.
const FAMILIES: Record<string, keyof FleetFigures> = { "live-metrics": "metrics", "system-info": "infos" };

function familyOf(query: Query): { field: keyof FleetFigures; serverId: string } | null {
  const [family, serverId] = query.queryKey;
  const field = typeof family === "string" ? FAMILIES[family] : undefined;
  return field && typeof serverId === "string" ? { field, serverId } : null;
}

function scan(client: QueryClient): FleetFigures {
  const figures: FleetFigures = { metrics: {}, infos: {} };
  for (const query of client.getQueryCache().getAll()) {
    const at = familyOf(query);
    if (at && query.state.data !== undefined) (figures[at.field] as Record<string, unknown>)[at.serverId] = query.state.data;
  }
  return figures;
}

interface FiguresSource {
  subscribe: (listener: () => void) => () => void;
  snapshot: () => FleetFigures;
}

// One source per cache. A snapshot is replaced (one record copied) only when a server's data
// really changed, so a view that reads it redraws for an answer and for nothing else.
function sourceOf(client: QueryClient): FiguresSource {
  let current: FleetFigures = scan(client);
  const listeners = new Set<() => void>();
  let stop: (() => void) | null = null;
  const apply = (query: Query, data: unknown) => {
    const at = familyOf(query);
    if (!at || current[at.field][at.serverId] === data) return;
    const next: Record<string, unknown> = { ...current[at.field] };
    if (data === undefined) delete next[at.serverId];
    else next[at.serverId] = data;
    current = { ...current, [at.field]: next };
    for (const listener of listeners) listener();
  };
  return {
    subscribe(listener) {
      if (listeners.size === 0) {
        // Nothing was heard while no one listened.
        current = scan(client);
        stop = client.getQueryCache().subscribe((event) => {
          if (event.type === "removed") apply(event.query, undefined);
          else if (event.type === "updated" || event.type === "added") apply(event.query, event.query.state.data);
        });
      }
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0) stop?.();
      };
    },
    snapshot: () => current,
  };
}

const sources = new WeakMap<QueryClient, FiguresSource>();

// The figures of the listed servers, for the dashboard.
export function useFleetFigures(): FleetFigures {
  const client = useQueryClient();
  const source = useMemo(() => {
    let found = sources.get(client);
    if (!found) sources.set(client, (found = sourceOf(client)));
    return found;
  }, [client]);
  return useSyncExternalStore(source.subscribe, source.snapshot);
}

// A listed server's figures are kept in the cache (queries.ts) until it leaves the list, whatever
// screen is shown then; the root keeps this for the page's life.
export function useForgetUnlisted(): void {
  const client = useQueryClient();
  useEffect(
    () =>
      useFleetStore.subscribe((state, before) => {
        if (state.servers !== before.servers) forgetUnlisted(client, state.servers.map((s) => s.id));
      }),
    [client],
  );
}

function forgetUnlisted(client: QueryClient, listed: readonly string[]): void {
  const keep = new Set(listed);
  const cache = client.getQueryCache();
  for (const query of cache.getAll()) {
    const at = familyOf(query);
    if (at && !keep.has(at.serverId)) cache.remove(query);
  }
}
