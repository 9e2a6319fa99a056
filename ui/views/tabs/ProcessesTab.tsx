import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { useQuery } from "@tanstack/react-query";
import { Layers, List, Pause, Play, RefreshCw, Search, ShieldAlert, TriangleAlert, X } from "lucide-react";
import { BackendClient } from "../../lib/backendClient";
import type { ProcessItem, ServerConfig } from "../../lib/records";
import { Button } from "../../components/Button";
import { errorText } from "../../lib/errors";
import { mergeClasses } from "../../lib/mergeClasses";
import { processesQuery, refresh, useServerMutation } from "../../lib/queries";
import { ProcessTable, type Signal } from "./ProcessRows";
import {
  filterProcesses,
  isProtected,
  sortProcesses,
  type ProcessFilter,
  type ProcessSortKey,
  type SortDirection,
} from "./processTable";

export interface ProcessesTabProps {
  server: ServerConfig;
}

const FILTERS: { key: ProcessFilter; label: string }[] = [
  { key: "all", label: "All" },
  { key: "user", label: "User" },
  { key: "system", label: "System" },
  { key: "high_cpu", label: ">5% CPU" },
  { key: "high_mem", label: ">5% RAM" },
];

const INTERVALS = [
  { ms: 1000, label: "1s" },
  { ms: 2000, label: "2s" },
  { ms: 5000, label: "5s" },
];

const NO_PROCESSES: ProcessItem[] = [];

interface SignalTarget {
  // The dialog acts on the server it was opened for, never on one picked while it is open.
  serverId: string;
  process: ProcessItem;
  signal: Signal;
}

interface SignalResult {
  message: string;
  error: boolean;
}

export function ProcessesTab({ server }: ProcessesTabProps) {
  const serverId = server.id;
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<ProcessFilter>("all");
  const [sortKey, setSortKey] = useState<ProcessSortKey>("cpu_percent");
  const [sortDirection, setSortDirection] = useState<SortDirection>("desc");
  const [treeView, setTreeView] = useState(false);
  const [live, setLive] = useState(true);
  const [interval, setIntervalMs] = useState(2000);
  const [target, setTarget] = useState<SignalTarget | null>(null);
  const [typedPid, setTypedPid] = useState("");
  const [result, setResult] = useState<SignalResult | null>(null);
  const [sending, setSending] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Polled while live; a tick while the last listing still waits starts no second call, and the
  // manual refresh, the live switch and a new interval each join the call on its way.
  const listing = useQuery({ ...processesQuery(serverId), refetchInterval: live ? interval : false });
  const processes = listing.data ?? NO_PROCESSES;
  // Only until the first listing of this visit has answered, well or not.
  const loading = listing.isPending;
  const failure = listing.isError && processes.length === 0 ? errorText(listing.error, "Failed to fetch processes") : null;
  const fetchProcesses = () => refresh(listing);

  // Another server: an open signal dialog belongs to the old one.
  useEffect(() => {
    setTarget(null);
    setResult(null);
    setSending(false);
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  }, [serverId]);

  useEffect(
    () => () => {
      if (closeTimer.current) clearTimeout(closeTimer.current);
    },
    [],
  );

  const setLiveAndFetch = (next: boolean) => {
    setLive(next);
    void fetchProcesses();
  };
  const setIntervalAndFetch = (next: number) => {
    setIntervalMs(next);
    void fetchProcesses();
  };

  // Sorted once per listing, filtered per keystroke: the sort is stable and the filter keeps the
  // order, so the rows come out as if the matches were sorted.
  const sorted = useMemo(() => sortProcesses(processes, sortKey, sortDirection), [processes, sortKey, sortDirection]);
  const shown = useMemo(() => filterProcesses(sorted, filter, search), [sorted, filter, search]);

  const onSort = (key: ProcessSortKey) => {
    if (key === sortKey) {
      setSortDirection((d) => (d === "asc" ? "desc" : "asc"));
    } else {
      setSortKey(key);
      setSortDirection("desc");
    }
  };

  const openDialog = useCallback(
    (process: ProcessItem, signal: Signal) => {
      if (closeTimer.current) clearTimeout(closeTimer.current);
      closeTimer.current = null;
      setTarget({ serverId, process, signal });
      setTypedPid("");
      setResult(null);
      setSending(false);
    },
    [serverId],
  );

  const closeDialog = () => {
    setTarget(null);
    setSending(false);
  };

  const targetProtected = target ? isProtected(target.process) : false;
  const pidText = target ? String(target.process.pid) : "";
  const typedOk = typedPid === pidText;
  const canConfirm = target !== null && !sending && (!targetProtected || typedOk);

  const signalling = useServerMutation(serverId, {
    mutationFn: (sent: SignalTarget & { force: boolean }) =>
      BackendClient.killProcess(sent.serverId, sent.process.pid, sent.signal, sent.force),
  });

  const confirm = () => {
    if (!target || !canConfirm) return;
    const sent = target;
    setSending(true);
    setResult(null);
    signalling.mutate(
      { ...sent, force: targetProtected && typedOk },
      {
        onSuccess: (reply) => {
          setResult({ message: reply, error: false });
          closeTimer.current = setTimeout(() => {
            closeTimer.current = null;
            setTarget((t) => (t === sent ? null : t));
            setSending(false);
            void fetchProcesses();
          }, 1000);
        },
        onError: (error) => {
          setResult({ message: errorText(error, String(error)), error: true });
          setSending(false);
        },
      },
    );
  };

  const seconds = interval / 1000;

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-center gap-3 rounded-lg border border-border-subtle bg-surface p-3">
        <label className="relative flex min-w-[240px] flex-1 items-center">
          <Search className="pointer-events-none absolute left-2.5 h-3.5 w-3.5 text-muted" aria-hidden="true" />
          <input
            type="search"
            aria-label="Search processes"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder="Search PID, command, or user..."
            className="h-8 w-full rounded-md border border-border-subtle bg-app pl-8 pr-2 text-body text-primary placeholder:text-muted focus:border-accent focus:outline-none"
          />
        </label>
        <div role="group" aria-label="Filter" className="flex flex-wrap gap-1">
          {FILTERS.map((f) => (
            <button
              key={f.key}
              type="button"
              aria-pressed={filter === f.key}
              onClick={() => setFilter(f.key)}
              className={mergeClasses(
                "h-7 rounded-md px-2.5 text-caption font-medium transition-colors",
                filter === f.key ? "bg-accent text-surface" : "bg-elevated text-secondary hover:text-primary",
              )}
            >
              {f.label}
            </button>
          ))}
        </div>
        <button
          type="button"
          title={treeView ? "Switch to Flat List" : "Switch to Process Tree"}
          aria-label={treeView ? "Switch to Flat List" : "Switch to Process Tree"}
          onClick={() => setTreeView((t) => !t)}
          className={mergeClasses(
            "flex h-7 w-7 items-center justify-center rounded-md border transition-colors",
            treeView ? "border-accent bg-accent/15 text-accent" : "border-border-subtle bg-elevated text-secondary hover:text-primary",
          )}
        >
          {treeView ? <Layers className="h-3.5 w-3.5" aria-hidden="true" /> : <List className="h-3.5 w-3.5" aria-hidden="true" />}
        </button>
        <div className="flex items-center gap-1">
          <button
            type="button"
            title={live ? "Pause Live Polling" : "Resume Live Polling"}
            aria-label={live ? "Pause Live Polling" : "Resume Live Polling"}
            onClick={() => setLiveAndFetch(!live)}
            className="flex h-7 w-7 items-center justify-center rounded-md border border-border-subtle bg-elevated text-secondary hover:text-primary"
          >
            {live ? <Pause className="h-3.5 w-3.5 text-status-warn" aria-hidden="true" /> : <Play className="h-3.5 w-3.5" aria-hidden="true" />}
          </button>
          <Button size="sm" variant="secondary" onClick={() => void fetchProcesses()}>
            <RefreshCw className={mergeClasses("h-3.5 w-3.5", loading && "animate-spin")} aria-hidden="true" />
            Manual Refresh
          </Button>
        </div>
        <select
          aria-label="Refresh interval"
          value={interval}
          onChange={(e) => setIntervalAndFetch(Number(e.target.value))}
          className="h-7 rounded-md border border-border-subtle bg-elevated pl-2 pr-7 text-caption text-primary focus:border-accent focus:outline-none"
        >
          {INTERVALS.map((i) => (
            <option key={i.ms} value={i.ms}>
              {i.label}
            </option>
          ))}
        </select>
      </div>

      <div className="overflow-hidden rounded-lg border border-border-subtle bg-surface">
        <ProcessTable
          rows={shown}
          loading={loading}
          failure={failure}
          sortKey={sortKey}
          sortDirection={sortDirection}
          onSort={onSort}
          onSignal={openDialog}
        />
        <div className="flex flex-wrap items-center justify-between gap-2 border-t border-border-subtle px-3 py-2 text-caption text-muted">
          {/* Counts only of a listing received: "0 of 0" while the first is on its way, or
              after it failed, would say the server runs nothing. */}
          {listing.data !== undefined ? (
            <span>
              Showing <strong className="text-primary">{shown.length}</strong> of{" "}
              <strong className="text-primary">{processes.length}</strong> processes
            </span>
          ) : (
            <span>{loading ? "Listing processes..." : "No processes listed"}</span>
          )}
          <span>Auto-refresh every {seconds}s</span>
        </div>
      </div>

      <Dialog.Root open={target !== null}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60 backdrop-blur-sm" />
          <Dialog.Content
            onEscapeKeyDown={(e) => e.preventDefault()}
            onPointerDownOutside={(e) => e.preventDefault()}
            onInteractOutside={(e) => e.preventDefault()}
            className="fixed left-1/2 top-1/2 z-50 w-[30rem] max-w-[92vw] -translate-x-1/2 -translate-y-1/2 select-none rounded-xl border border-border-strong bg-surface p-5 shadow-2xl"
          >
            {target && (
              <>
                <div className="mb-4 flex items-start gap-3">
                  <TriangleAlert
                    className={mergeClasses("mt-0.5 h-5 w-5 shrink-0", targetProtected ? "text-status-crit" : "text-status-warn")}
                    aria-hidden="true"
                  />
                  <div className="flex-1">
                    <Dialog.Title className="text-section-title text-primary">
                      {target.signal === 9 ? "Force Kill Process" : "Terminate Process"}
                    </Dialog.Title>
                    <Dialog.Description className="text-caption text-secondary">
                      Signal {target.signal === 9 ? "SIGKILL (9)" : "SIGTERM (15)"}
                    </Dialog.Description>
                  </div>
                  <button type="button" aria-label="Close" onClick={closeDialog} className="text-secondary hover:text-primary">
                    <X className="h-4 w-4" aria-hidden="true" />
                  </button>
                </div>
                <dl className="mb-4 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 rounded-md border border-border-subtle bg-app p-3 font-mono text-metadata">
                  <dt className="text-muted">PID:</dt>
                  <dd className="text-primary">{target.process.pid}</dd>
                  <dt className="text-muted">User:</dt>
                  <dd className="text-primary">{target.process.user}</dd>
                  <dt className="text-muted">Command:</dt>
                  <dd className="truncate text-primary" title={target.process.command}>
                    {target.process.command}
                  </dd>
                </dl>
                {targetProtected && (
                  <div className="mb-4 rounded-md border border-status-crit/40 bg-status-crit/10 p-3 text-metadata text-status-crit">
                    <p className="mb-1 flex items-center gap-1.5 font-semibold">
                      <ShieldAlert className="h-4 w-4" aria-hidden="true" />
                      Warning: Critical System Process
                    </p>
                    <p className="mb-2 text-secondary">
                      Terminating this process may cause system instability, disconnect your SSH session, or crash the server.
                    </p>
                    <label className="flex flex-col gap-1">
                      <span className="text-primary">
                        To proceed, type the PID (<strong>{target.process.pid}</strong>) below:
                      </span>
                      <input
                        type="text"
                        value={typedPid}
                        onChange={(e) => setTypedPid(e.target.value)}
                        placeholder={`Type ${target.process.pid}`}
                        className="h-8 rounded-md border border-status-crit/40 bg-app px-2 font-mono text-body text-primary placeholder:text-muted focus:border-status-crit focus:outline-none"
                      />
                    </label>
                  </div>
                )}
                {result && (
                  <p
                    role={result.error ? "alert" : "status"}
                    className={mergeClasses(
                      "mb-4 break-words rounded-md border p-2.5 text-metadata",
                      result.error
                        ? "border-status-crit/40 bg-status-crit/10 text-status-crit"
                        : "border-status-ok/40 bg-status-ok/10 text-status-ok",
                    )}
                  >
                    {result.message}
                  </p>
                )}
                <div className="flex justify-end gap-2">
                  <Button variant="secondary" onClick={closeDialog}>
                    Cancel
                  </Button>
                  <Button
                    variant={target.signal === 9 || targetProtected ? "danger" : "primary"}
                    disabled={!canConfirm}
                    onClick={confirm}
                  >
                    {target.signal === 9 ? "Force Kill (SIGKILL)" : "Send SIGTERM"}
                  </Button>
                </div>
              </>
            )}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}
