import { Pencil, Plus, RefreshCw, Star, Terminal } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { LiveMetrics, ServerConfig, SystemInfo } from "../lib/records";
import type { ServerStatus } from "../lib/status";
import { normaliseStatus } from "../lib/status";
import { useWindowedRows } from "../lib/windowedRows";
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

export function systemLine(info: SystemInfo): string {
  return `${info.os_name} ${info.os_version} · ${info.cpu_cores} vCPU`;
}

export function countLine(n: number): string {
  return `${n} configured ${n === 1 ? "server" : "servers"}`;
}

interface CardProps {
  server: ServerConfig;
  position: number;
  setSize: number;
  status: ServerStatus | undefined;
  metrics: LiveMetrics | undefined;
  info: SystemInfo | undefined;
  onSelectServer: (server: ServerConfig) => void;
  onOpenConsole: (server: ServerConfig) => void;
  onEditServer?: (server: ServerConfig) => void;
}

// Memoised: a refresh pass answers one server at a time, and only that server's card need redraw.
const ServerCard = memo(function ServerCard({
  server,
  position,
  setSize,
  status,
  metrics,
  info,
  onSelectServer,
  onOpenConsole,
  onEditServer,
}: CardProps) {
  const figures = cardFigures(status, metrics);
  return (
    <article
      aria-label={server.name}
      aria-posinset={position}
      aria-setsize={setSize}
      className="flex min-w-0 flex-col gap-4 rounded-md border border-border-subtle bg-surface p-4 transition-colors hover:border-border-strong"
    >
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h3 className="flex items-center gap-1.5 text-card-title font-semibold text-primary">
            <span className="truncate" title={server.name}>
              {server.name}
            </span>
            {server.pinned && (
              <Star className="h-3 w-3 shrink-0 fill-status-warn text-status-warn" aria-label="Pinned" />
            )}
          </h3>
          <p className="truncate font-mono text-caption text-secondary" title={`${server.username}@${server.host}:${server.port}`}>
            {`${server.username}@${server.host}:${server.port}`}
          </p>
          {/* One line, kept even while nothing is known, so every card has one height: a long
              system name is cut (the whole line is the tooltip), "· 8 vCPU" always shows whole. */}
          {info ? (
            <p className="flex min-w-0 text-[11px] text-muted" title={systemLine(info)}>
              <span className="truncate">{`${info.os_name} ${info.os_version}`}</span>
              <span className="shrink-0 whitespace-pre">{` · ${info.cpu_cores} vCPU`}</span>
            </p>
          ) : (
            <p className="text-[11px]" aria-hidden="true">
              {"\u00a0"}
            </p>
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
      {/* At the card's foot whatever the lines above hold, so a row of cards lines its buttons up. */}
      <div className="mt-auto flex items-center gap-2 border-t border-border-subtle pt-3">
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
});

// Every card has one height (each of its text lines is one line), so a row of cards is measured
// once and that height serves for every row.
const CARD_ROW_GUESS = 212;

// The grid's columns: one, two from 768 px and three from 1024 px of window width, as its classes.
const WIDE = "(min-width: 1024px)";
const MEDIUM = "(min-width: 768px)";

function columnsNow(): number {
  if (typeof window === "undefined" || !window.matchMedia) return 1;
  return window.matchMedia(WIDE).matches ? 3 : window.matchMedia(MEDIUM).matches ? 2 : 1;
}

function useGridColumns(): number {
  const [columns, setColumns] = useState(columnsNow);
  useEffect(() => {
    if (!window.matchMedia) return undefined;
    const queries = [window.matchMedia(WIDE), window.matchMedia(MEDIUM)];
    const update = () => setColumns(columnsNow());
    for (const q of queries) q.addEventListener("change", update);
    update();
    return () => {
      for (const q of queries) q.removeEventListener("change", update);
    };
  }, []);
  return columns;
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
  const scroller = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const columns = useGridColumns();
  const [rowHeight, setRowHeight] = useState(CARD_ROW_GUESS);
  const firstRow = useRef<HTMLDivElement>(null);
  // Drawn by rows of cards: a fleet of thousands would otherwise take seconds to draw.
  const windowed = useWindowedRows({
    count: Math.ceil(servers.length / columns),
    scroller,
    list: grid,
    rowHeight,
    gap: 16,
    // A row of cards is taller than a wheel step: one row past each edge is enough, and every
    // card drawn costs the first paint.
    overscan: 1,
  });
  const drawn = windowed.items.length > 0;
  useLayoutEffect(() => {
    const height = firstRow.current?.offsetHeight;
    if (height) setRowHeight(height);
  }, [drawn, columns]);
  return (
    <div ref={scroller} className="h-full overflow-y-auto">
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
        <div
          ref={grid}
          role="feed"
          aria-label="Server Fleet"
          style={{ paddingTop: windowed.before, paddingBottom: windowed.after }}
          className="flex flex-col gap-4"
        >
          {windowed.items.map((row) => (
            <div
              key={row.key}
              ref={row === windowed.items[0] ? firstRow : undefined}
              className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3"
            >
              {servers.slice(row.index * columns, row.index * columns + columns).map((server, i) => (
                <ServerCard
                  key={server.id}
                  server={server}
                  position={row.index * columns + i + 1}
                  setSize={servers.length}
                  status={serverStatuses[server.id]}
                  metrics={serverMetrics[server.id]}
                  info={systemInfos[server.id]}
                  onSelectServer={onSelectServer}
                  onOpenConsole={onOpenConsole}
                  onEditServer={onEditServer}
                />
              ))}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
