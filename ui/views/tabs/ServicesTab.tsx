import { useEffect, useMemo, useRef, useState } from "react";
import { CircleCheck, CircleX, FileText, Play, RefreshCw, RotateCw, Search, Server, Square, TriangleAlert, X } from "lucide-react";
import * as Dialog from "@radix-ui/react-dialog";
import { useQuery } from "@tanstack/react-query";
import { BackendClient } from "../../lib/backendClient";
import type { LogItem, ServerConfig, ServiceUnitItem } from "../../lib/records";
import { Button } from "../../components/Button";
import { errorText } from "../../lib/errors";
import { mergeClasses } from "../../lib/mergeClasses";
import { logsQuery, queryKeys, refresh, useServerMutation } from "../../lib/queries";
import { SERVICE_FILTERS, actionFailureText, filterServices, serviceCounts, type ServiceFilter } from "./serviceList";
import { DrawerLines } from "./LogRows";

export interface ServicesTabProps {
  server: ServerConfig;
}

type Action = "start" | "stop" | "restart";

const NO_SERVICES: ServiceUnitItem[] = [];
const NO_LOG_ENTRIES: LogItem[] = [];

function StatusPill({ active }: { active: string }) {
  if (active === "active") {
    return (
      <span className="inline-flex items-center gap-1 rounded-full bg-[#10B981]/15 px-2 py-0.5 text-[10px] font-semibold uppercase text-emerald-800 dark:text-[#34D399]">
        <CircleCheck className="h-3 w-3" aria-hidden="true" />
        {active}
      </span>
    );
  }
  if (active === "failed") {
    return (
      <span className="inline-flex items-center gap-1 rounded-full bg-[#F43F5E]/15 px-2 py-0.5 text-[10px] font-semibold uppercase text-rose-700 dark:text-[#FB7185]">
        <CircleX className="h-3 w-3" aria-hidden="true" />
        {active}
      </span>
    );
  }
  return (
    <span className="inline-flex items-center rounded-full bg-[#64748B]/15 px-2 py-0.5 text-[10px] font-semibold uppercase text-slate-600 dark:text-[#94A3B8]">
      {active}
    </span>
  );
}

const iconButton =
  "flex h-7 w-7 items-center justify-center rounded-md text-secondary transition-colors disabled:pointer-events-none disabled:opacity-40";

export function ServicesTab({ server }: ServicesTabProps) {
  const serverId = server.id;
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<ServiceFilter>("all");
  const [busyAction, setBusyAction] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [drawerUnit, setDrawerUnit] = useState<string | null>(null);
  const successTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const actionRunning = useRef(false);

  // Refresh joins a load already on its way. A failed load hides the list (kept) behind the
  // error panel until the next load starts.
  const listing = useQuery({ queryKey: queryKeys.services(serverId), queryFn: () => BackendClient.getServices(serverId) });
  const services = listing.data ?? NO_SERVICES;
  const loading = listing.isFetching;
  const error = listing.isError && !listing.isFetching ? errorText(listing.error, "Failed to load services") : null;
  const reload = () => refresh(listing);

  // Asked each time the drawer opens, under the unit's own key.
  const drawer = useQuery({
    ...logsQuery(serverId, drawerUnit ?? "", 100, null, null, "Failed to load service logs:"),
    enabled: drawerUnit !== null,
  });
  const drawerEntries = drawer.data ?? NO_LOG_ENTRIES;
  const drawerLoading = drawer.isFetching;

  // Another server: nothing of the old one's actions or drawer stays open.
  useEffect(() => {
    setBusyAction(null);
    setSuccess(null);
    setDrawerUnit(null);
    actionRunning.current = false;
  }, [serverId]);

  useEffect(
    () => () => {
      if (successTimer.current) clearTimeout(successTimer.current);
    },
    [],
  );

  const manage = useServerMutation(serverId, {
    mutationFn: ({ unit, action }: { unit: string; action: Action }) => BackendClient.manageService(serverId, unit, action),
  });

  const runAction = (unit: string, action: Action) => {
    // One action at a time, also for two clicks that land before the buttons are disabled.
    if (actionRunning.current) return;
    actionRunning.current = true;
    setBusyAction(`${unit}-${action}`);
    setSuccess(null);
    const done = () => {
      actionRunning.current = false;
      setBusyAction(null);
    };
    manage.mutate(
      { unit, action },
      {
        onSuccess: (reply) => {
          setSuccess(reply);
          if (successTimer.current) clearTimeout(successTimer.current);
          successTimer.current = setTimeout(() => setSuccess(null), 3000);
          // The buttons stay disabled until the list is read again.
          void reload().finally(done);
        },
        onError: (e) => {
          window.alert(actionFailureText(errorText(e, String(e))));
          done();
        },
      },
    );
  };

  const openDrawer = (unit: string) => setDrawerUnit(unit);

  // What the error panel hides is not counted either (the failed badge included).
  const { running, failed } = serviceCounts(error === null ? services : NO_SERVICES);
  const shown = useMemo(() => filterServices(services, search, filter), [services, search, filter]);
  const busy = busyAction !== null;

  return (
    <div className="flex h-full min-h-0 select-none flex-col">
      <div className="flex flex-wrap items-center justify-between gap-3 border-b border-border-subtle bg-surface px-4 py-3">
        <div className="flex flex-wrap items-center gap-2">
          <Server className="h-4 w-4 text-sky-600 dark:text-[#38BDF8]" aria-hidden="true" />
          <h2 className="text-section-title text-primary">Systemd Service Manager</h2>
          {/* Counts only of a list received: none while the first is on its way, none above
              the reason a server has no list (no systemd, say). */}
          {listing.data !== undefined && error === null ? (
            <span className="text-caption text-muted">
              ({running} running, {failed} failed)
            </span>
          ) : listing.isPending ? (
            <span className="text-caption text-muted">(loading units...)</span>
          ) : null}
          {success && (
            <span role="status" className="text-caption font-medium text-emerald-700 dark:text-[#34D399]">
              {success}
            </span>
          )}
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <div role="group" aria-label="Status filter" className="flex rounded-md border border-border-subtle bg-app p-0.5">
            {SERVICE_FILTERS.map((f) => (
              <button
                key={f}
                type="button"
                aria-pressed={f === filter}
                onClick={() => setFilter(f)}
                className={mergeClasses(
                  "flex items-center gap-1 rounded px-2.5 py-1 text-caption font-medium transition-colors",
                  f === filter ? "bg-accent text-surface" : "text-secondary hover:text-primary",
                )}
              >
                {f.charAt(0).toUpperCase() + f.slice(1)}
                {f === "failed" && failed > 0 && (
                  <span className="rounded-full bg-[#E11D48] px-1.5 text-[10px] leading-4 text-white">{failed}</span>
                )}
              </button>
            ))}
          </div>
          <label className="relative flex w-48 items-center">
            <Search className="pointer-events-none absolute left-2.5 h-3.5 w-3.5 text-muted" aria-hidden="true" />
            <input
              type="search"
              aria-label="Search services"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder="Search services..."
              className="h-7 w-full rounded-md border border-border-subtle bg-app pl-8 pr-2 text-caption text-primary placeholder:text-muted focus:border-accent focus:outline-none"
            />
          </label>
          <Button size="sm" variant="secondary" onClick={() => void reload()}>
            <RefreshCw className={mergeClasses("h-3.5 w-3.5", loading && "animate-spin")} aria-hidden="true" />
            Refresh
          </Button>
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto p-4">
        {error !== null ? (
          <div
            role="alert"
            className="flex flex-col items-center gap-2 rounded-lg border border-[#F43F5E]/20 bg-[#F43F5E]/10 p-8 text-center text-rose-700 dark:text-[#FB7185]"
          >
            <TriangleAlert className="h-8 w-8" aria-hidden="true" />
            <p className="text-body font-semibold">Failed to retrieve system services</p>
            <p className="allow-select break-words text-caption text-secondary">{error}</p>
          </div>
        ) : (
          <table className="w-full table-fixed border-collapse text-left">
            <thead>
              <tr className="border-b border-border-subtle text-caption font-semibold uppercase tracking-wider text-muted">
                <th scope="col" className="px-3 py-2">
                  Service Unit
                </th>
                <th scope="col" className="w-28 px-3 py-2">
                  Status
                </th>
                <th scope="col" className="w-28 px-3 py-2">
                  Substate
                </th>
                <th scope="col" className="px-3 py-2">
                  Description
                </th>
                <th scope="col" className="w-48 px-3 py-2 text-right">
                  Actions
                </th>
              </tr>
            </thead>
            <tbody className="text-metadata">
              {shown.length === 0 ? (
                <tr>
                  <td colSpan={5} className="px-3 py-8 text-center text-muted">
                    {loading ? "Inspecting systemd service units..." : "No matching services found"}
                  </td>
                </tr>
              ) : (
                shown.map((s) => (
                  <tr key={s.name} className="border-b border-border-subtle last:border-b-0 hover:bg-elevated">
                    <td className="truncate px-3 py-1.5 font-mono font-medium text-primary" title={s.name}>
                      {s.name}
                    </td>
                    <td className="px-3 py-1.5">
                      <StatusPill active={s.active} />
                    </td>
                    <td className="truncate px-3 py-1.5 font-mono text-secondary">{s.sub}</td>
                    <td className="px-3 py-1.5 text-secondary">
                      <span className="block max-w-[20rem] truncate" title={s.description}>
                        {s.description}
                      </span>
                    </td>
                    <td className="px-3 py-1.5">
                      <span className="flex justify-end gap-1">
                        {s.active === "active" ? (
                          <>
                            <button
                              type="button"
                              title="Restart Service"
                              aria-label={`Restart ${s.name}`}
                              disabled={busy}
                              onClick={() => runAction(s.name, "restart")}
                              className={mergeClasses(iconButton, "hover:bg-[#38BDF8]/10 hover:text-sky-700 dark:hover:text-[#38BDF8]")}
                            >
                              <RotateCw className="h-3.5 w-3.5" aria-hidden="true" />
                            </button>
                            <button
                              type="button"
                              title="Stop Service"
                              aria-label={`Stop ${s.name}`}
                              disabled={busy}
                              onClick={() => runAction(s.name, "stop")}
                              className={mergeClasses(iconButton, "hover:bg-[#F43F5E]/10 hover:text-rose-700 dark:hover:text-[#FB7185]")}
                            >
                              <Square className="h-3.5 w-3.5" aria-hidden="true" />
                            </button>
                          </>
                        ) : (
                          <button
                            type="button"
                            title="Start Service"
                            aria-label={`Start ${s.name}`}
                            disabled={busy}
                            onClick={() => runAction(s.name, "start")}
                            className={mergeClasses(iconButton, "hover:bg-[#10B981]/10 hover:text-emerald-700 dark:hover:text-[#34D399]")}
                          >
                            <Play className="h-3.5 w-3.5" aria-hidden="true" />
                          </button>
                        )}
                        <button
                          type="button"
                          title="View Journalctl Logs"
                          aria-label={`View logs of ${s.name}`}
                          onClick={() => openDrawer(s.name)}
                          className={mergeClasses(iconButton, "hover:bg-[#38BDF8]/10 hover:text-sky-700 dark:hover:text-[#38BDF8]")}
                        >
                          <FileText className="h-3.5 w-3.5" aria-hidden="true" />
                        </button>
                      </span>
                    </td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        )}
      </div>

      <Dialog.Root open={drawerUnit !== null}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60 backdrop-blur-[4px]" />
          <Dialog.Content
            onEscapeKeyDown={(e) => e.preventDefault()}
            onPointerDownOutside={(e) => e.preventDefault()}
            onInteractOutside={(e) => e.preventDefault()}
            className="fixed left-1/2 top-1/2 z-50 flex h-[80vh] w-[56rem] max-w-[94vw] -translate-x-1/2 -translate-y-1/2 select-none flex-col overflow-hidden rounded-xl border border-border-strong bg-surface shadow-2xl"
          >
            <div className="flex items-center gap-2 border-b border-border-subtle px-4 py-3">
              <FileText className="h-4 w-4 text-sky-600 dark:text-[#38BDF8]" aria-hidden="true" />
              <Dialog.Title className="text-section-title text-primary">Logs for {drawerUnit}</Dialog.Title>
              <Dialog.Description className="font-mono text-caption text-muted">(journalctl -u)</Dialog.Description>
              <button type="button" aria-label="Close" onClick={() => setDrawerUnit(null)} className="ml-auto text-secondary hover:text-primary">
                <X className="h-4 w-4" aria-hidden="true" />
              </button>
            </div>
            <DrawerLines entries={drawerEntries}>
              {drawerLoading ? (
                <p>Fetching journalctl logs...</p>
              ) : drawerEntries.length === 0 ? (
                <p>No log entries found for this unit.</p>
              ) : null}
            </DrawerLines>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}
