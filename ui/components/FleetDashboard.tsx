import { Pencil, Plus, RefreshCw, Star, Terminal } from "lucide-react";
import type { LiveMetrics, ServerConfig, SystemInfo } from "../lib/records";
import type { ServerStatus } from "../lib/status";
import { normaliseStatus } from "../lib/status";
import { Button } from "./Button";
import { StatusBadge } from "./StatusBadge";

export interface FleetDashboardProps {
  servers: ServerConfig[];
  serverStatuses: Record<string, ServerStatus>;
  serverMetrics?: Record<string, LiveMetrics>;
  systemInfos?: Record<string, SystemInfo>;
  onSelectServer: (server: ServerConfig) => void;
  onAddServer: () => void;
  onOpenConsole: (server: ServerConfig) => void;
  onEditServer?: (server: ServerConfig) => void;
  onRefresh?: () => void;
}

// A percentage as the cards print it: the nearest whole number, a half going up.
export function percentText(value: number): string {
  return `${Math.floor(value + 0.5)}%`;
}

export interface CardFigures {
  cpu: string;
  ram: string;
  disk: string;
}

// Figures only for a connected server with a sample; a sample kept from an earlier success is not
// shown once the server is anything else.
export function cardFigures(status: unknown, metrics: LiveMetrics | undefined): CardFigures {
  if (normaliseStatus(status) !== "connected" || !metrics) return { cpu: "—", ram: "—", disk: "—" };
  return {
    cpu: percentText(metrics.cpu_percent),
    ram: percentText(metrics.ram_percent),
    disk: percentText(metrics.disk_percent),
  };
}

export function countLine(n: number): string {
  return `${n} configured ${n === 1 ? "server" : "servers"}`;
}

interface CardProps {
  server: ServerConfig;
  status: ServerStatus | undefined;
  metrics: LiveMetrics | undefined;
  info: SystemInfo | undefined;
  onSelectServer: (server: ServerConfig) => void;
  onOpenConsole: (server: ServerConfig) => void;
  onEditServer?: (server: ServerConfig) => void;
}

function ServerCard({ server, status, metrics, info, onSelectServer, onOpenConsole, onEditServer }: CardProps) {
  const figures = cardFigures(status, metrics);
  return (
    <article
      aria-label={server.name}
      className="flex flex-col gap-4 rounded-md border border-border-subtle bg-surface p-4 transition-colors hover:border-border-strong"
    >
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h3 className="flex items-center gap-1.5 text-card-title font-semibold text-primary">
            <span className="truncate">{server.name}</span>
            {server.pinned && (
              <Star className="h-3 w-3 shrink-0 fill-status-warn text-status-warn" aria-label="Pinned" />
            )}
          </h3>
          <p className="truncate font-mono text-caption text-secondary">{`${server.username}@${server.host}:${server.port}`}</p>
          {info && (
            <p className="truncate text-[11px] text-muted">{`${info.os_name} ${info.os_version} · ${info.cpu_cores} vCPU`}</p>
          )}
        </div>
        <StatusBadge status={status} className="shrink-0" />
      </div>
      <dl className="grid grid-cols-3 rounded border border-border-subtle bg-app py-2 text-center">
        {(
          [
            ["CPU", figures.cpu],
            ["RAM", figures.ram],
            ["Disk", figures.disk],
          ] as const
        ).map(([label, value]) => (
          <div key={label} className="flex flex-col">
            <dt className="text-[10px] font-medium uppercase tracking-wider text-muted">{label}</dt>
            <dd className="text-body font-semibold tabular-nums text-primary">{value}</dd>
          </div>
        ))}
      </dl>
      <div className="flex items-center gap-2 border-t border-border-subtle pt-3">
        <Button variant="primary" size="sm" className="flex-1" onClick={() => onOpenConsole(server)}>
          <Terminal className="h-3.5 w-3.5" aria-hidden="true" />
          Console
        </Button>
        <Button variant="secondary" size="sm" onClick={() => onSelectServer(server)}>
          Details
        </Button>
        {onEditServer && (
          <Button
            variant="secondary"
            size="sm"
            className="w-8 px-0"
            title="Edit Server Details"
            aria-label="Edit Server Details"
            onClick={() => onEditServer(server)}
          >
            <Pencil className="h-3.5 w-3.5" aria-hidden="true" />
          </Button>
        )}
      </div>
    </article>
  );
}

export function FleetDashboard({
  servers,
  serverStatuses,
  serverMetrics = {},
  systemInfos = {},
  onSelectServer,
  onAddServer,
  onOpenConsole,
  onEditServer,
  onRefresh,
}: FleetDashboardProps) {
  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-[72rem] flex-col gap-6 p-6">
        <div className="flex items-start justify-between gap-4">
          <div>
            <h1 className="text-page-title text-primary">Server Fleet</h1>
            <p className="text-body text-secondary">{countLine(servers.length)}</p>
          </div>
          <div className="flex items-center gap-2">
            {onRefresh && (
              <Button variant="secondary" size="sm" onClick={onRefresh}>
                <RefreshCw className="h-3.5 w-3.5" aria-hidden="true" />
                Refresh
              </Button>
            )}
            <Button variant="primary" onClick={onAddServer}>
              <Plus className="h-4 w-4" aria-hidden="true" />
              Add Server
            </Button>
          </div>
        </div>
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
          {servers.map((server) => (
            <ServerCard
              key={server.id}
              server={server}
              status={serverStatuses[server.id]}
              metrics={serverMetrics[server.id]}
              info={systemInfos[server.id]}
              onSelectServer={onSelectServer}
              onOpenConsole={onOpenConsole}
              onEditServer={onEditServer}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
