import {
  Check,
  Clock,
  Copy,
  Cpu,
  Key,
  KeyRound,
  Layers,
  Pencil,
  RefreshCw,
  Server,
  ShieldCheck,
  Tag,
  Terminal,
} from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../components/Button";
import { copyText, useFlash } from "../../lib/clipboard";
import { mergeClasses } from "../../lib/mergeClasses";
import type { LiveMetrics, ServerConfig, SystemInfo } from "../../lib/records";
import { bareHost } from "../../lib/hostAddress";
import { shellQuote } from "../../lib/shellQuote";
import { formatByteSize } from "../serverFigures";
import { statusLook } from "../../lib/statusLooks";

export interface DetailsTabProps {
  server: ServerConfig;
  status: string;
  sysInfo: SystemInfo | null;
  metrics: LiveMetrics | null;
  onRefresh?: () => void;
  onEditServer?: () => void;
  onEditCredentials?: () => void;
  onChangePassword?: () => void;
  isRefreshing?: boolean;
}

export { formatByteSize };

export function formatUptimeShort(seconds: number | null | undefined): string {
  if (!seconds || seconds <= 0) return "—";
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const x = Math.floor(seconds % 60);
  const parts: string[] = [];
  if (d > 0) parts.push(`${d}d`);
  if (h > 0 || d > 0) parts.push(`${h}h`);
  if (m > 0 || h > 0 || d > 0) parts.push(`${m}m`);
  parts.push(`${x}s`);
  return parts.join(" ");
}

// The OpenSSH line for a shell of the user's own. Every value is quoted for a POSIX shell, so a
// pasted line passes exactly these words to ssh and runs nothing else. A destination that would
// read as an option goes last, after "--".
export function sshCommandLine(server: Pick<ServerConfig, "username" | "host" | "port" | "key_path">): string {
  const target = `${server.username}@${bareHost(server.host)}`;
  const destination = shellQuote(target);
  const options: string[] = [];
  if (server.port !== 22) options.push("-p", shellQuote(String(server.port)));
  if (server.key_path) options.push("-i", shellQuote(server.key_path));
  if (target.startsWith("-")) return ["ssh", ...options, "--", destination].join(" ");
  return ["ssh", destination, ...options].join(" ");
}

type CopiedKey = "ssh_cmd" | "host_ip";

function Card({ icon, title, aside, children }: { icon: ReactNode; title: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <section aria-label={title} className="rounded-lg border border-border-subtle bg-surface p-5">
      <div className="flex items-center justify-between gap-2 border-b border-border-subtle pb-3">
        <h3 className="flex items-center gap-2 text-card-title font-bold text-primary">
          <span className="text-accent" aria-hidden="true">
            {icon}
          </span>
          {title}
        </h3>
        {aside}
      </div>
      <dl className="divide-y divide-border-subtle">{children}</dl>
    </section>
  );
}

function Row({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <div className="flex items-center justify-between gap-4 py-2.5 text-body">
      <dt className="shrink-0 text-secondary">{label}</dt>
      <dd className={mergeClasses("min-w-0 text-right text-primary", className)}>{children}</dd>
    </div>
  );
}

export function DetailsTab({
  server,
  status,
  sysInfo,
  metrics,
  onRefresh,
  onEditServer,
  onEditCredentials,
  onChangePassword,
  isRefreshing = false,
}: DetailsTabProps) {
  const [copied, flashCopied] = useFlash<CopiedKey>();
  const command = sshCommandLine(server);
  const pill = statusLook(status);
  const copy = (key: CopiedKey, text: string) => {
    copyText(text);
    flashCopied(key);
  };
  const isPassword = server.auth_type === "password";
  const created = new Date(server.created_at);

  return (
    <div className="flex flex-col gap-6">
      <section
        aria-label="Server identity"
        className="flex flex-col gap-4 rounded-lg border border-border-subtle bg-surface p-5 md:flex-row md:items-center md:justify-between"
      >
        <div className="flex min-w-0 items-center gap-3">
          <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-elevated">
            <Server className="h-5 w-5 text-accent" aria-hidden="true" />
          </span>
          <div className="min-w-0">
            <div className="flex flex-wrap items-center gap-2">
              <h2 className="truncate text-section-title font-bold text-primary">{server.name}</h2>
              <span
                className={mergeClasses(
                  "inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-[11px] font-semibold",
                  pill.tint,
                  pill.text,
                )}
              >
                <span className={mergeClasses("h-1.5 w-1.5 rounded-full", pill.dot)} aria-hidden="true" />
                {status.toUpperCase()}
              </span>
            </div>
            <p className="font-mono text-caption text-secondary">
              {server.username}@{server.host}:{server.port}
            </p>
          </div>
        </div>
        <div className="flex flex-wrap gap-2">
          {onRefresh && (
            <Button variant="secondary" size="sm" disabled={isRefreshing} onClick={onRefresh}>
              <RefreshCw className={mergeClasses("h-3.5 w-3.5", isRefreshing && "animate-spin")} aria-hidden="true" />
              {isRefreshing ? "Probing..." : "Refresh Specs"}
            </Button>
          )}
          {onEditServer && (
            <Button variant="secondary" size="sm" onClick={onEditServer}>
              <Pencil className="h-3.5 w-3.5 text-accent" aria-hidden="true" />
              Edit Server
            </Button>
          )}
          {onEditCredentials && (
            <Button variant="secondary" size="sm" onClick={onEditCredentials}>
              <Key className="h-3.5 w-3.5 text-accent" aria-hidden="true" />
              Credentials
            </Button>
          )}
        </div>
      </section>

      {/* Drawn dark in both themes; `dark` gives its accent icon the dark token. */}
      <section
        aria-label="OpenSSH Direct Connection Command"
        className="dark rounded-lg border border-[#2a2e34] bg-[#121417] p-4"
      >
        <div className="flex items-center justify-between gap-2">
          <p className="flex items-center gap-2 text-caption font-semibold text-[#7B828C]">
            <Terminal className="h-3.5 w-3.5 text-accent" aria-hidden="true" />
            OpenSSH Direct Connection Command
          </p>
          <button
            type="button"
            onClick={() => copy("ssh_cmd", command)}
            className="inline-flex items-center gap-1.5 rounded border border-[#2a2e34] bg-[#1d2024] px-2 py-1 text-[11px] text-[#A3A9B2] transition-colors hover:bg-[#2a2e34]"
          >
            {copied === "ssh_cmd" ? (
              <>
                <Check className="h-3 w-3 text-status-ok" aria-hidden="true" />
                <span className="text-status-ok">Copied!</span>
              </>
            ) : (
              <>
                <Copy className="h-3 w-3" aria-hidden="true" />
                Copy SSH Command
              </>
            )}
          </button>
        </div>
        <pre
          data-testid="ssh-command"
          className="allow-select mt-3 select-all overflow-x-auto whitespace-pre rounded bg-black/40 px-3 py-2 font-mono text-metadata text-[rgb(52,211,153)]"
        >
          {command}
        </pre>
      </section>

      <div className="grid grid-cols-1 gap-6 md:grid-cols-2">
        <Card icon={<Layers className="h-4 w-4" />} title="Operating System & Platform">
          <Row label="Distribution & OS">{sysInfo ? `${sysInfo.os_name} ${sysInfo.os_version}` : "Linux"}</Row>
          <Row label="Kernel Version" className="font-mono">
            {sysInfo?.kernel || "—"}
          </Row>
          <Row label="Architecture" className="font-mono">
            {sysInfo?.arch || "x86_64"}
          </Row>
          <Row label="Hostname" className="font-mono">
            {sysInfo?.hostname || server.name}
          </Row>
          <Row label="System Uptime">
            <span className="inline-flex items-center gap-1.5">
              <Clock className="h-3.5 w-3.5 text-muted" aria-hidden="true" />
              {formatUptimeShort(sysInfo?.uptime_seconds)}
            </span>
          </Row>
        </Card>

        <Card icon={<Cpu className="h-4 w-4" />} title="Hardware & Compute Specs">
          <Row label="CPU Model">
            <span
              title={sysInfo?.cpu_model || "Generic Processor"}
              className="block max-w-[240px] truncate text-right font-mono text-metadata"
            >
              {sysInfo?.cpu_model || "Generic Processor"}
            </span>
          </Row>
          <Row label="CPU Cores / Threads">{`${sysInfo?.cpu_cores || 1} Cores`}</Row>
          <Row label="Installed RAM">{sysInfo?.ram_total_bytes ? formatByteSize(sysInfo.ram_total_bytes) : "—"}</Row>
          <Row label="Primary Storage">
            {sysInfo?.disk_total_bytes ? formatByteSize(sysInfo.disk_total_bytes) : "—"}
          </Row>
          <Row label="Load Average (1m, 5m, 15m)">
            {metrics
              ? [metrics.load_avg_1m, metrics.load_avg_5m, metrics.load_avg_15m].map((l) => l.toFixed(2)).join(", ")
              : "—"}
          </Row>
        </Card>

        <Card
          icon={<Key className="h-4 w-4" />}
          title="SSH Access & Security"
          aside={
            <div className="flex gap-1.5">
              {onEditCredentials && (
                <button
                  type="button"
                  onClick={onEditCredentials}
                  className="inline-flex items-center gap-1 rounded border border-border-subtle bg-app px-2 py-1 text-caption text-secondary hover:border-border-strong"
                >
                  <Key className="h-3 w-3" aria-hidden="true" />
                  Credentials
                </button>
              )}
              {onChangePassword && (
                <button
                  type="button"
                  onClick={onChangePassword}
                  className="inline-flex items-center gap-1 rounded border border-accent/30 bg-accent/10 px-2 py-1 text-caption font-medium text-accent hover:border-accent"
                >
                  <KeyRound className="h-3 w-3" aria-hidden="true" />
                  Change Password
                </button>
              )}
            </div>
          }
        >
          <Row label="SSH Host / IP">
            <span className="inline-flex items-center gap-1.5">
              <span className="font-mono">{server.host}</span>
              <button
                type="button"
                title="Copy IP"
                aria-label="Copy IP"
                onClick={() => copy("host_ip", server.host)}
                className="rounded p-0.5 text-muted hover:text-primary"
              >
                {copied === "host_ip" ? (
                  <Check className="h-3 w-3 text-status-ok" aria-hidden="true" />
                ) : (
                  <Copy className="h-3 w-3" aria-hidden="true" />
                )}
              </button>
            </span>
          </Row>
          <Row label="SSH Port" className="font-mono">
            {server.port}
          </Row>
          <Row label="SSH Username" className="font-mono font-semibold">
            {server.username}
          </Row>
          <Row label="Authentication Mode">
            <span className="inline-flex items-center gap-1.5">
              <ShieldCheck className="h-3.5 w-3.5 text-status-ok" aria-hidden="true" />
              {isPassword ? "Encrypted Password" : "SSH Private Key"}
            </span>
          </Row>
          <Row label="Key / Vault Location">
            <span
              data-testid="key-location"
              title={isPassword ? undefined : server.key_path || "~/.ssh/id_rsa"}
              className="block max-w-[200px] truncate text-right font-mono text-metadata"
            >
              {isPassword ? "OS Keychain / Encrypted Vault" : server.key_path || "~/.ssh/id_rsa"}
            </span>
          </Row>
        </Card>

        <Card icon={<Tag className="h-4 w-4" />} title="Metadata & Settings">
          <Row label="Server Identifier" className="font-mono text-metadata text-muted">
            {server.id}
          </Row>
          <Row label="Server Group">{server.group_name || "Default Group"}</Row>
          <Row label="Color Tag">
            {server.color_tag ? (
              <span className="inline-flex items-center gap-1.5">
                <span
                  className="h-3 w-3 rounded-full border border-border-strong"
                  style={{ backgroundColor: server.color_tag }}
                  aria-hidden="true"
                />
                <span className="font-mono text-metadata">{server.color_tag}</span>
              </span>
            ) : (
              <span className="text-muted">None</span>
            )}
          </Row>
          <Row label="Favorite / Pinned">{server.pinned ? "★ Pinned to Top" : "No"}</Row>
          <Row label="Added To Console">
            {Number.isNaN(created.getTime())
              ? server.created_at
              : created.toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" })}
          </Row>
        </Card>
      </div>
    </div>
  );
}
