import { CircleCheck, CircleX, Clock, Globe, History, RefreshCw, Search, Shield } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { useMemo, useState, type ReactNode } from "react";
import { Button } from "../../components/Button";
import { SampleNote } from "../../components/SampleNote";
import { BackendClient } from "../../lib/backendClient";
import { mergeClasses } from "../../lib/mergeClasses";
import type { AccessRecord, ServerConfig } from "../../lib/records";
import { queryKeys, refresh } from "../../lib/queries";
import { filterAccessRecords, formatAccessDuration, isSampleHistory, type AccessKindFilter } from "./accessHistory";

export interface AccessHistoryTabProps {
  server: ServerConfig;
}

type SubView = "vps_auth" | "app_sessions";

const CHIPS: ReadonlyArray<{ label: string; kind: AccessKindFilter }> = [
  { label: "All Events", kind: "all" },
  { label: "Successful Logins", kind: "login_success" },
  { label: "Failed Attempts", kind: "login_failed" },
  { label: "Sudo Commands", kind: "sudo" },
];

const BADGES: Record<string, { icon: ReactNode; label: string; tone: string }> = {
  login_success: {
    icon: <CircleCheck className="h-3 w-3" aria-hidden="true" />,
    label: "Logged In",
    tone: "text-status-ok bg-status-ok/15",
  },
  login_failed: {
    icon: <CircleX className="h-3 w-3" aria-hidden="true" />,
    label: "Failed Auth",
    tone: "text-status-crit bg-status-crit/15",
  },
  sudo: {
    icon: <Shield className="h-3 w-3" aria-hidden="true" />,
    label: "Sudo Exec",
    tone: "text-accent bg-accent/15",
  },
  logout: {
    icon: <Clock className="h-3 w-3" aria-hidden="true" />,
    label: "Logged Out",
    tone: "text-secondary bg-border-subtle",
  },
};

function KindBadge({ kind }: { kind: string }) {
  const badge = Object.hasOwn(BADGES, kind) ? BADGES[kind] : undefined;
  if (!badge) return null;
  return (
    <span
      className={mergeClasses(
        "inline-flex items-center gap-1 rounded px-1.5 py-0.5 font-sans text-[11px] font-semibold",
        badge.tone,
      )}
    >
      {badge.icon}
      {badge.label}
    </span>
  );
}

function localDateTime(timestamp: string): string {
  const d = new Date(timestamp);
  return Number.isNaN(d.getTime()) ? timestamp : d.toLocaleString();
}

const LIMIT = 100;
const NO_RECORDS: AccessRecord[] = [];

export function AccessHistoryTab({ server }: AccessHistoryTabProps) {
  const [subView, setSubView] = useState<SubView>("vps_auth");
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<AccessKindFilter>("all");
  // A failed request keeps the previous records on screen.
  const history = useQuery({
    queryKey: queryKeys.accessHistory(server.id, LIMIT),
    queryFn: () => BackendClient.getAccessHistory(server.id, LIMIT),
    meta: { failure: "Failed to fetch access history:" },
  });
  const records = history.data ?? NO_RECORDS;
  const loading = history.isFetching;
  const load = () => void refresh(history);

  const shown = useMemo(() => filterAccessRecords(records, kind, search), [records, kind, search]);
  const sample = isSampleHistory(records);

  return (
    <div className="flex flex-col gap-4">
      <div className="rounded-lg border border-border-subtle bg-surface">
        <div className="flex flex-wrap items-center justify-between gap-3 p-3">
          <div className="inline-flex overflow-hidden rounded border border-border-subtle" role="group">
            {(
              [
                { key: "vps_auth", label: "VPS Auth & Sudo Audit", icon: Globe },
                { key: "app_sessions", label: "Local App Sessions", icon: Clock },
              ] as const
            ).map(({ key, label, icon: Icon }) => (
              <button
                key={key}
                type="button"
                aria-pressed={subView === key}
                onClick={() => setSubView(key)}
                className={mergeClasses(
                  "inline-flex items-center gap-1.5 px-3 py-1.5 text-caption font-medium transition-colors",
                  subView === key ? "bg-accent text-white" : "bg-surface text-secondary hover:text-primary",
                )}
              >
                <Icon className="h-3.5 w-3.5" aria-hidden="true" />
                {label}
              </button>
            ))}
          </div>
          <Button variant="secondary" size="sm" onClick={load} disabled={loading}>
            <RefreshCw className={mergeClasses("h-3.5 w-3.5", loading && "animate-spin")} aria-hidden="true" />
            Refresh
          </Button>
        </div>
        {subView === "vps_auth" && (
          <div className="flex flex-wrap items-center justify-between gap-3 border-t border-border-subtle p-3">
            <div className="flex flex-wrap gap-2" role="group" aria-label="Event kind">
              {CHIPS.map((chip) => (
                <button
                  key={chip.kind}
                  type="button"
                  aria-pressed={kind === chip.kind}
                  onClick={() => setKind(chip.kind)}
                  className={mergeClasses(
                    "rounded-full px-3 py-1 text-caption transition-colors",
                    kind === chip.kind ? "bg-primary font-semibold text-app" : "bg-elevated text-secondary hover:text-primary",
                  )}
                >
                  {chip.label}
                </button>
              ))}
            </div>
            <label className="relative block w-full min-w-[220px] max-w-[24rem] sm:w-auto sm:flex-1">
              <Search className="pointer-events-none absolute left-2.5 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-muted" aria-hidden="true" />
              <input
                type="search"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                placeholder="Filter user, IP, or command..."
                aria-label="Filter user, IP, or command"
                className="allow-select h-8 w-full rounded border border-border-subtle bg-app pl-8 pr-2 text-caption text-primary placeholder:text-muted focus:border-accent focus:outline-none"
              />
            </label>
          </div>
        )}
      </div>

      {subView === "vps_auth" && sample && (
        <SampleNote>
          Sample records: no access events are recorded for this server, so these are a fixed example, the same for
          every server.
        </SampleNote>
      )}
      {subView === "app_sessions" && (
        <SampleNote>Sample view: these sessions are fixed text, not a record of this app&apos;s activity.</SampleNote>
      )}
      {subView === "vps_auth" ? (
        <div className="overflow-hidden rounded-lg border border-border-subtle bg-surface">
          <div className="overflow-x-auto">
            <table className="w-full table-fixed border-collapse font-mono text-metadata">
              <colgroup>
                <col className="w-[7rem]" />
                <col className="w-[11rem]" />
                <col className="w-[8rem]" />
                <col className="w-[9rem]" />
                <col />
                <col className="w-[6rem]" />
              </colgroup>
              <thead className="bg-elevated text-left font-sans text-[11px] font-semibold uppercase text-muted">
                <tr>
                  <th className="px-3 py-2">Status</th>
                  <th className="px-3 py-2">Timestamp</th>
                  <th className="px-3 py-2">User</th>
                  <th className="px-3 py-2">Source IP</th>
                  <th className="px-3 py-2">Method / Command Detail</th>
                  <th className="px-3 py-2 text-right">Duration</th>
                </tr>
              </thead>
              <tbody>
                {shown.length === 0 ? (
                  <tr>
                    <td colSpan={6} className="px-3 py-6 text-center font-sans text-muted">
                      No access events found matching current criteria.
                    </td>
                  </tr>
                ) : (
                  shown.map((r) => (
                    <tr key={r.id} className="border-t border-border-subtle hover:bg-elevated/50">
                      <td className="px-3 py-2">
                        <KindBadge kind={r.kind} />
                      </td>
                      <td className="whitespace-nowrap px-2 py-2 text-[12px] tabular-nums text-secondary">{localDateTime(r.timestamp)}</td>
                      <td className="truncate px-3 py-2 font-bold text-primary">{r.user}</td>
                      <td className="truncate px-3 py-2 text-secondary">{r.ip}</td>
                      <td className="px-3 py-2 text-primary">
                        <span className="block max-w-[320px] truncate" title={r.method}>
                          {r.method}
                        </span>
                      </td>
                      <td className="px-3 py-2 text-right tabular-nums text-muted">
                        {formatAccessDuration(r.duration_seconds)}
                      </td>
                    </tr>
                  ))
                )}
              </tbody>
            </table>
          </div>
          <div className="flex flex-wrap items-center justify-between gap-2 border-t border-border-subtle bg-elevated px-3 py-2 text-caption">
            <span className="text-secondary">
              Showing <span className="font-mono font-bold text-primary">{shown.length}</span> access records
            </span>
            <span className="text-muted">
              {sample ? "Source: fixed sample" : "Source: /var/log/auth.log via local agent"}
            </span>
          </div>
        </div>
      ) : (
        <div className="rounded-lg border border-border-subtle bg-surface p-5">
          <div className="mb-4 flex items-start gap-3">
            <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full border border-border-subtle bg-elevated">
              <History className="h-4 w-4 text-accent" aria-hidden="true" />
            </span>
            <div>
              <h3 className="text-section-title text-primary">Local Desktop Application Audit Log</h3>
              <p className="text-caption text-secondary">
                Encrypted local records of your interactive SSH terminal sessions and diagnostic checks.
              </p>
            </div>
          </div>
          <ul className="divide-y divide-border-subtle rounded border border-border-subtle font-mono text-metadata">
            <li className="flex items-center justify-between gap-3 px-3 py-2.5">
              <div>
                <p className="text-primary">Interactive SSH PTY Console</p>
                <p className="text-caption text-muted">
                  User: {server.username} · Host: {server.host}:{server.port}
                </p>
              </div>
              <div className="text-right">
                <p className="font-sans text-caption font-semibold uppercase text-status-ok">Active Session</p>
                <p className="text-caption text-muted">Started 14 mins ago</p>
              </div>
            </li>
            <li className="flex items-center justify-between gap-3 px-3 py-2.5">
              <div>
                <p className="text-primary">Metrics Polling Daemon</p>
                <p className="text-caption text-muted">Resolution: 1s · SSH Exec subsystem</p>
              </div>
              <div className="text-right">
                <p className="font-sans text-caption text-secondary">Connected</p>
                <p className="text-caption text-muted">Started 45 mins ago</p>
              </div>
            </li>
          </ul>
        </div>
      )}
    </div>
  );
}
