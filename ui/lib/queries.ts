// Every backend read of the page, as a query keyed by what its answer depends on (server, path,
// source, …). An answer lands only under its own key, so it can never show on another server,
// directory or log source; readers of one key share one call; and a key never has two calls on
// their way at once: asking again while one waits joins it.
import { useEffect } from "react";
import {
  queryOptions,
  useMutation,
  useQuery,
  type FetchQueryOptions,
  type QueryClient,
  type QueryKey,
  type UseMutationOptions,
  type UseQueryResult,
} from "@tanstack/react-query";
import { BackendClient } from "./backendClient";

// The live figures of one server are polled at this period, and an answer younger than it
// serves every reader that asks meanwhile.
export const LIVE_MS = 2000;

// A listed server's last figures stay in the cache while no view reads them, for the dashboard's
// cards and as the first picture of its detail view; they leave with the server (fleetFigures.ts).
const KEPT_WHILE_LISTED = Infinity;

export const queryKeys = {
  servers: ["servers"] as const,
  appSettings: ["app-settings"] as const,
  liveMetrics: (serverId: string) => ["live-metrics", serverId] as const,
  systemInfo: (serverId: string) => ["system-info", serverId] as const,
  secretStored: (keyRef: string) => ["has-secret", keyRef] as const,
  sshKeys: ["ssh-keys"] as const,
  knownHosts: ["known-hosts"] as const,
  processes: (serverId: string) => ["processes", serverId] as const,
  logSources: ["log-sources"] as const,
  logs: (serverId: string, source: string, limit: number, level: string | null, search: string | null) =>
    ["logs", serverId, source, limit, level, search] as const,
  services: (serverId: string) => ["services", serverId] as const,
  directory: (serverId: string, dirPath: string) => ["directory", serverId, dirPath] as const,
  file: (serverId: string, filePath: string) => ["file", serverId, filePath] as const,
  networkOverview: (serverId: string) => ["network-overview", serverId] as const,
  securityAudit: (serverId: string) => ["security-audit", serverId] as const,
  accessHistory: (serverId: string, limit: number) => ["access-history", serverId, limit] as const,
};

export const serversQuery = () =>
  queryOptions({ queryKey: queryKeys.servers, queryFn: () => BackendClient.getServers() });

export const appSettingsQuery = () =>
  queryOptions({ queryKey: queryKeys.appSettings, queryFn: () => BackendClient.getAppSettings() });

export const liveMetricsQuery = (serverId: string) =>
  queryOptions({
    queryKey: queryKeys.liveMetrics(serverId),
    queryFn: () => BackendClient.getLiveMetrics(serverId),
    staleTime: LIVE_MS,
    gcTime: KEPT_WHILE_LISTED,
    // Every sample is news to the charts, also one equal to the last.
    structuralSharing: false,
  });

export const systemInfoQuery = (serverId: string) =>
  queryOptions({
    queryKey: queryKeys.systemInfo(serverId),
    queryFn: () => BackendClient.getSystemInfo(serverId),
    staleTime: LIVE_MS,
    gcTime: KEPT_WHILE_LISTED,
  });

// Listings of flat records that every read replaces whole (processes, log lines, directory
// entries). Their rows compare their own fields before redrawing, so the library's default deep
// merge of thousands of records into the last answer only costs time (up to 16 ms a tail tick);
// an answer equal to the last, record by record, still keeps the last one, so nothing redraws.
export function sameRecordsOrNew(previous: unknown, next: unknown): unknown {
  if (!Array.isArray(previous) || !Array.isArray(next) || previous.length !== next.length) return next;
  for (let i = 0; i < next.length; i += 1) if (!sameFields(previous[i], next[i])) return next;
  return previous;
}

function sameFields(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}

export const processesQuery = (serverId: string) =>
  queryOptions({
    queryKey: queryKeys.processes(serverId),
    queryFn: () => BackendClient.getProcesses(serverId),
    structuralSharing: sameRecordsOrNew,
    meta: { failure: "Failed to fetch processes:" },
  });

export const logsQuery = (
  serverId: string,
  source: string,
  limit: number,
  level: string | null,
  search: string | null,
  failure: string,
) =>
  queryOptions({
    queryKey: queryKeys.logs(serverId, source, limit, level, search),
    queryFn: () => BackendClient.getLogs(serverId, source, limit, level, search),
    structuralSharing: sameRecordsOrNew,
    meta: { failure },
  });

export const directoryQuery = (serverId: string, dirPath: string) =>
  queryOptions({
    queryKey: queryKeys.directory(serverId, dirPath),
    queryFn: () => BackendClient.listDirectory(serverId, dirPath),
    structuralSharing: sameRecordsOrNew,
  });

// A file's text for the editor, read when it is opened.
export const fileQuery = (serverId: string, filePath: string) =>
  queryOptions({
    queryKey: queryKeys.file(serverId, filePath),
    queryFn: () => BackendClient.readFileContent(serverId, filePath),
  });

// Asks a query's key again, joining the call already on its way rather than starting another
// (the library's own refetch would drop that call's answer and log in once more).
export function refresh<T>(query: UseQueryResult<T>): Promise<unknown> {
  return query.refetch({ cancelRefetch: false });
}

// The same for every query under a key prefix: what a mutation changed is read again.
export function refreshKey(client: QueryClient, queryKey: QueryKey): Promise<void> {
  return client.invalidateQueries({ queryKey }, { cancelRefetch: false });
}

// Reads a key through the cache outside a view (the fleet's refresh pass, a view's full load):
// an answer younger than `freshFor` ms serves, unless a failure came after it; a call on its way
// is joined; otherwise one call is made.
export function fetchShared<T, K extends QueryKey>(
  client: QueryClient,
  options: FetchQueryOptions<T, Error, T, K>,
  freshFor: number,
): Promise<T> {
  const failedLast = client.getQueryState(options.queryKey)?.status === "error";
  return client.fetchQuery({ ...options, staleTime: failedLast ? 0 : freshFor });
}

// The live figures of one server. Only the screen that owns them polls (`poll`): the others read
// the same answers, so whatever is on screen the server gets one call per period.
export function useLiveMetrics(serverId: string, poll = false) {
  return useQuery({ ...liveMetricsQuery(serverId), refetchInterval: poll ? LIVE_MS : false });
}

export function useSystemInfo(serverId: string) {
  return useQuery(systemInfoQuery(serverId));
}

// Whether the vault holds a password for the server; a failed check reads as none.
export function useSecretStored(keyRef: string, enabled = true) {
  return useQuery({
    queryKey: queryKeys.secretStored(keyRef),
    queryFn: () => BackendClient.hasSecret(keyRef).then((stored) => stored === true, () => false),
    enabled,
  });
}

export function useSshKeys(enabled = true) {
  return useQuery({
    queryKey: queryKeys.sshKeys,
    queryFn: () => BackendClient.discoverSshKeys(),
    enabled,
    meta: { failure: "Failed to discover SSH keys:" },
  });
}

// An action on one server (a save, a signal, a test…): its outcome reaches the screen only while
// that server is still the one shown, and only for the latest call; a change of server forgets
// the call in progress, whose answer then lands nowhere.
export function useServerMutation<TData, TVariables = void>(
  serverId: string,
  options: UseMutationOptions<TData, unknown, TVariables>,
) {
  const mutation = useMutation(options);
  const { reset } = mutation;
  useEffect(() => reset, [serverId, reset]);
  return mutation;
}
