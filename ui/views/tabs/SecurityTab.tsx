import {
  Check,
  Copy,
  Globe,
  KeyRound,
  Lock,
  Radio,
  RefreshCw,
  Server,
  ShieldAlert,
  ShieldCheck,
  ShieldX,
  Terminal,
} from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../../components/Button";
import { SampleNote } from "../../components/SampleNote";
import { BackendClient } from "../../lib/backendClient";
import { mergeClasses } from "../../lib/mergeClasses";
import type { SecurityCheckItem, ServerConfig } from "../../lib/records";
import { queryKeys, refresh } from "../../lib/queries";
import { scoreTone } from "./security";

export interface SecurityTabProps {
  server: ServerConfig;
  onChangePassword?: () => void;
}

const SCORE_LOOK = {
  ok: "text-status-ok border-status-ok/30 bg-status-ok/10",
  warn: "text-status-warn border-status-warn/30 bg-status-warn/10",
  crit: "text-status-crit border-status-crit/30 bg-status-crit/10",
} as const;

const CHECK_LOOK = {
  pass: {
    panel: "bg-elevated/40 border-border-subtle",
    icon: <ShieldCheck className="h-4 w-4 text-status-ok" aria-hidden="true" />,
    badge: "text-status-ok bg-status-ok/15",
  },
  warn: {
    panel: "bg-status-warn/5 border-status-warn/30",
    icon: <ShieldAlert className="h-4 w-4 text-status-warn" aria-hidden="true" />,
    badge: "text-status-warn bg-status-warn/15",
  },
  fail: {
    panel: "bg-status-crit/5 border-status-crit/30",
    icon: <ShieldX className="h-4 w-4 text-status-crit" aria-hidden="true" />,
    badge: "text-status-crit bg-status-crit/15",
  },
};

function checkLook(status: string) {
  if (status === "pass" || status === "warn" || status === "fail") return CHECK_LOOK[status];
  return { ...CHECK_LOOK.fail, icon: null };
}

function localDateTime(timestamp: string): string {
  const d = new Date(timestamp);
  return Number.isNaN(d.getTime()) ? timestamp : d.toLocaleString();
}

function Card({ children, className }: { children: ReactNode; className?: string }) {
  return <section className={mergeClasses("rounded-lg border border-border-subtle bg-surface", className)}>{children}</section>;
}

function CheckPanel({
  check,
  copied,
  onCopy,
}: {
  check: SecurityCheckItem;
  copied: boolean;
  onCopy: (check: SecurityCheckItem) => void;
}) {
  const look = checkLook(check.status);
  return (
    <li className={mergeClasses("flex items-start justify-between gap-3 rounded-md border p-3", look.panel)}>
      <div className="flex min-w-0 items-start gap-3">
        <span className="mt-0.5 w-4 shrink-0">{look.icon}</span>
        <div className="min-w-0">
          <div className="flex flex-wrap items-center gap-2">
            <span className="text-[11px] font-semibold text-primary">{check.title}</span>
            <span className={mergeClasses("rounded px-1.5 py-0.5 text-[10px] font-bold uppercase", look.badge)}>
              {check.status}
            </span>
          </div>
          <p className="mt-1 text-caption text-secondary">{check.description}</p>
          {check.recommendation ? (
            <p className="mt-1 text-[12px] font-medium text-status-warn">Recommendation: {check.recommendation}</p>
          ) : null}
        </div>
      </div>
      {check.remediation_command ? (
        <button
          type="button"
          title="Copy shell command to fix"
          onClick={() => onCopy(check)}
          className="inline-flex shrink-0 items-center gap-1 rounded border border-border-subtle bg-surface px-2 py-1 text-caption text-secondary hover:text-primary"
        >
          {copied ? (
            <>
              <Check className="h-3 w-3 text-status-ok" aria-hidden="true" />
              <span className="text-status-ok">Copied</span>
            </>
          ) : (
            <>
              <Copy className="h-3 w-3" aria-hidden="true" />
              Copy Fix
            </>
          )}
        </button>
      ) : null}
    </li>
  );
}

export function SecurityTab({ server, onChangePassword }: SecurityTabProps) {
  const [copiedCheck, setCopiedCheck] = useState<string | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // A failed audit keeps the previous report on screen.
  const audit = useQuery({
    queryKey: queryKeys.securityAudit(server.id),
    queryFn: () => BackendClient.getSecurityAudit(server.id),
    meta: { failure: "Failed to run security audit:" },
  });
  const report = audit.data ?? null;
  const loading = audit.isFetching;
  const load = () => void refresh(audit);

  useEffect(() => () => clearTimeout(copyTimer.current), []);

  const copyFix = (check: SecurityCheckItem) => {
    if (!check.remediation_command) return;
    // The label changes at once; a refused clipboard is not reported.
    navigator.clipboard?.writeText(check.remediation_command).catch(() => undefined);
    setCopiedCheck(check.id);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopiedCheck(null), 2000);
  };

  const tone = report ? SCORE_LOOK[scoreTone(report.score)] : "text-muted border-border-subtle";
  const ports = report?.listening_ports ?? [];

  return (
    <div className="flex flex-col gap-6">
      <SampleNote>
        Sample report: these figures are a fixed example, the same for every server, not an audit of this server.
      </SampleNote>

      <Card className="flex flex-wrap items-center gap-5 p-5">
        <div
          className={mergeClasses("flex h-20 w-20 shrink-0 flex-col items-center justify-center rounded-full border-2", tone)}
          aria-label="Security score"
        >
          <span className="text-[24px] font-bold leading-none">{report ? report.score : "--"}</span>
          <span className="mt-1 text-[11px] uppercase tracking-wider opacity-80">Grade {report ? report.rating : "-"}</span>
        </div>
        <div className="min-w-0 flex-1">
          <h3 className="flex items-center gap-2 text-section-title text-primary">
            <ShieldCheck className="h-4 w-4 text-accent" aria-hidden="true" />
            Security Posture &amp; Compliance
          </h3>
          <p className="mt-1 text-caption text-secondary">
            Read-only system audit assessing SSH daemon hardening, exposed ports, host firewall status, and brute-force
            defenses.
          </p>
          {report ? (
            <p className="mt-1 text-caption text-muted">Last evaluated: {localDateTime(report.timestamp)}</p>
          ) : null}
        </div>
        <Button variant="secondary" size="sm" onClick={load} disabled={loading}>
          <RefreshCw className={mergeClasses("h-3.5 w-3.5", loading && "animate-spin")} aria-hidden="true" />
          Re-run Audit
        </Button>
      </Card>

      <Card className="flex flex-wrap items-center gap-4 p-5">
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-md border border-accent/20 bg-accent/15">
          <KeyRound className="h-4 w-4 text-accent" aria-hidden="true" />
        </span>
        <div className="min-w-0 flex-1">
          <h3 className="text-section-title text-primary">Server Account &amp; Password</h3>
          <p className="text-caption text-secondary">
            Update password for{" "}
            <span className="font-mono text-primary">
              {server.username}@{server.host}
            </span>{" "}
            directly on the remote host with automatic vault synchronization.
          </p>
        </div>
        {onChangePassword ? (
          <Button variant="secondary" size="sm" onClick={onChangePassword} className="border-accent/40 hover:border-accent">
            <KeyRound className="h-3.5 w-3.5 text-accent" aria-hidden="true" />
            Change Server Password
          </Button>
        ) : null}
      </Card>

      <Card className="p-5">
        <h3 className="mb-3 flex items-center gap-2 text-section-title text-primary">
          <Lock className="h-4 w-4 text-accent" aria-hidden="true" />
          Automated Hardening Checks
        </h3>
        <ul className="flex flex-col gap-2">
          {report?.checks.map((check) => (
            <CheckPanel key={check.id} check={check} copied={copiedCheck === check.id} onCopy={copyFix} />
          ))}
        </ul>
      </Card>

      <Card className="overflow-hidden">
        <div className="flex items-center justify-between gap-3 border-b border-border-subtle bg-elevated px-4 py-3">
          <h3 className="flex items-center gap-2 text-section-title text-primary">
            <Radio className="h-4 w-4 text-accent" aria-hidden="true" />
            Active Listening Network Ports
          </h3>
          <span className="text-caption text-secondary">{ports.length} open sockets detected</span>
        </div>
        <div className="overflow-x-auto">
          <table className="w-full border-collapse font-mono text-metadata">
            <thead className="text-left font-sans text-[11px] font-semibold uppercase text-muted">
              <tr>
                <th className="px-4 py-2">Port</th>
                <th className="px-4 py-2">Proto</th>
                <th className="px-4 py-2">Bind Address</th>
                <th className="px-4 py-2">Process / Service</th>
                <th className="px-4 py-2">PID</th>
                <th className="px-4 py-2 text-right">Exposure</th>
              </tr>
            </thead>
            <tbody>
              {ports.map((p) => (
                <tr key={`${p.protocol}-${p.port}`} className="border-t border-border-subtle hover:bg-elevated/50">
                  <td className="px-4 py-2 font-bold tabular-nums text-primary">:{p.port}</td>
                  <td className="px-4 py-2 text-[11px] uppercase text-secondary">{p.protocol}</td>
                  <td className="px-4 py-2 text-secondary">{p.address}</td>
                  <td className="px-4 py-2 font-sans font-medium text-primary">{p.process_name || "unknown"}</td>
                  <td className="px-4 py-2 tabular-nums text-muted">{p.pid === null ? "-" : p.pid}</td>
                  <td className="px-4 py-2 text-right">
                    {p.is_public ? (
                      <span className="inline-flex items-center gap-1 rounded border border-status-warn/30 bg-status-warn/15 px-1.5 py-0.5 font-sans text-[11px] text-status-warn">
                        <Globe className="h-3 w-3" aria-hidden="true" />
                        Public (0.0.0.0)
                      </span>
                    ) : (
                      <span className="inline-flex items-center gap-1 rounded bg-border-subtle px-1.5 py-0.5 font-sans text-[11px] text-secondary">
                        <Lock className="h-3 w-3" aria-hidden="true" />
                        Localhost Only
                      </span>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </Card>

      <div className="grid grid-cols-1 gap-6 md:grid-cols-2">
        <Card className="p-5">
          <div className="mb-2 flex items-center justify-between gap-2">
            <h3 className="flex items-center gap-2 text-section-title text-primary">
              <Server className="h-4 w-4 text-accent" aria-hidden="true" />
              Host Firewall (UFW)
            </h3>
            <span className="rounded bg-status-ok/15 px-1.5 py-0.5 text-[11px] font-semibold text-status-ok">ACTIVE</span>
          </div>
          <p className="text-caption text-secondary">
            Inbound policy set to <span className="font-mono font-bold text-primary">DENY</span>.{" "}
            {report ? report.firewall_rules_count : 6} active port rules configured.
          </p>
        </Card>
        <Card className="p-5">
          <div className="mb-2 flex items-center justify-between gap-2">
            <h3 className="flex items-center gap-2 text-section-title text-primary">
              <Terminal className="h-4 w-4 text-status-warn" aria-hidden="true" />
              SSH Attack Defense
            </h3>
            <span className="rounded bg-status-warn/15 px-1.5 py-0.5 text-[11px] font-semibold tabular-nums text-status-warn">
              {report ? report.recent_failed_attempts : 0} Blocked
            </span>
          </div>
          <p className="text-caption text-secondary">
            Failed SSH authentication attempts logged in last 24 hours. Attacker IPs automatically rate-limited by PAM and
            fail2ban.
          </p>
        </Card>
      </div>
    </div>
  );
}
