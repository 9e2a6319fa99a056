import { ChevronLeft, ChevronRight, LayoutDashboard, Plus, Settings, Star, Terminal } from "lucide-react";
import { memo, useCallback, useRef, type ReactNode } from "react";
import type { ServerConfig } from "../lib/records";
import { mergeClasses } from "../lib/mergeClasses";
import type { ServerStatus } from "../lib/status";
import { statusLook } from "../lib/statusLooks";
import { useWindowedRows } from "../lib/windowedRows";

export type AppView = "dashboard" | "terminal" | "server-detail" | "settings";

export interface AppSidebarProps {
  collapsed: boolean;
  onToggleCollapse: () => void;
  currentView: AppView;
  onSelectView: (view: "dashboard" | "terminal" | "settings") => void;
  servers: ServerConfig[];
  selectedServerId: string | null;
  onSelectServer: (server: ServerConfig) => void;
  onAddServer: () => void;
  serverStatuses?: Record<string, ServerStatus>;
}

export function statusDot(status: unknown): { colour: string; title: string } {
  const look = statusLook(status);
  return { colour: look.dot, title: look.label };
}

function entryClass(current: boolean): string {
  return mergeClasses(
    "flex w-full items-center gap-2.5 rounded px-2.5 py-1.5 text-left text-body transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent",
    current ? "bg-elevated text-primary" : "text-secondary hover:bg-surface hover:text-primary",
  );
}

function Entry({
  label,
  icon,
  current,
  collapsed,
  onClick,
}: {
  label: string;
  icon: ReactNode;
  current: boolean;
  collapsed: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-current={current ? "page" : undefined}
      onClick={onClick}
      className={mergeClasses(entryClass(current), collapsed && "justify-center px-0")}
    >
      {icon}
      {!collapsed && <span className="truncate">{label}</span>}
      {collapsed && <span className="sr-only">{label}</span>}
    </button>
  );
}

// One height for every server row, collapsed or not, so only the rows in view need to exist.
const SERVER_ROW = 32;

// Memoised for long lists: a status change redraws only its own row.
const ServerRow = memo(function ServerRow({
  server,
  index,
  setSize,
  status,
  selected,
  collapsed,
  onSelectServer,
}: {
  server: ServerConfig;
  index: number;
  setSize: number;
  status: ServerStatus | undefined;
  selected: boolean;
  collapsed: boolean;
  onSelectServer: (server: ServerConfig) => void;
}) {
  const dot = statusDot(status);
  return (
    <li aria-posinset={index + 1} aria-setsize={setSize}>
      <button
        type="button"
        title={`${server.name} (${server.host})`}
        aria-current={selected ? "true" : undefined}
        onClick={() => onSelectServer(server)}
        style={{ height: SERVER_ROW }}
        className={mergeClasses(entryClass(selected), "py-0", collapsed && "justify-center px-0")}
      >
        <span
          title={dot.title}
          aria-hidden="true"
          data-status={dot.title}
          className={mergeClasses("h-2 w-2 shrink-0 rounded-full", dot.colour)}
        />
        {!collapsed && <span className={mergeClasses("min-w-0 flex-1 truncate", selected && "font-medium")}>{server.name}</span>}
        {collapsed && <span className="sr-only">{server.name}</span>}
        {!collapsed && server.pinned && (
          <Star className="h-3 w-3 shrink-0 fill-status-warn text-status-warn" aria-label="Pinned" />
        )}
      </button>
    </li>
  );
});

export function AppSidebar({
  collapsed,
  onToggleCollapse,
  currentView,
  onSelectView,
  servers,
  selectedServerId,
  onSelectServer,
  onAddServer,
  serverStatuses = {},
}: AppSidebarProps) {
  const icon = "h-4 w-4 shrink-0";
  const scroller = useRef<HTMLDivElement>(null);
  // Only the rows in view are drawn: someone may keep a thousand servers.
  const rows = useWindowedRows({
    count: servers.length,
    scroller,
    rowHeight: SERVER_ROW,
    paddingEnd: 8,
    overscan: 4,
    getItemKey: useCallback((i: number) => servers[i]!.id, [servers]),
  });
  return (
    <aside
      className={mergeClasses(
        "flex h-full shrink-0 flex-col border-r border-border-subtle bg-sidebar transition-[width] duration-150",
        collapsed ? "w-14" : "w-56",
      )}
    >
      <nav aria-label="Main Navigation" className="flex flex-col gap-0.5 p-2">
        <Entry
          label="Dashboard"
          icon={<LayoutDashboard className={icon} aria-hidden="true" />}
          current={currentView === "dashboard" && selectedServerId === null}
          collapsed={collapsed}
          onClick={() => onSelectView("dashboard")}
        />
        <Entry
          label="Terminal"
          icon={<Terminal className={icon} aria-hidden="true" />}
          current={currentView === "terminal"}
          collapsed={collapsed}
          onClick={() => onSelectView("terminal")}
        />
      </nav>
      <div className={mergeClasses("flex items-center px-3 pb-1 pt-3", collapsed ? "justify-center px-0" : "justify-between")}>
        {!collapsed && (
          <span className="text-[11px] font-semibold uppercase tracking-wider text-muted">Servers</span>
        )}
        <button
          type="button"
          title="Add Server"
          aria-label="Add Server"
          onClick={onAddServer}
          className="flex h-5 w-5 items-center justify-center rounded text-muted transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
        >
          <Plus className="h-3.5 w-3.5" aria-hidden="true" />
        </button>
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
        <ul
          aria-label="Servers"
          style={servers.length > 0 ? { paddingTop: rows.before, paddingBottom: rows.after } : undefined}
          className="px-2 pb-2"
        >
          {rows.items.map(({ index }) => {
            const server = servers[index]!;
            return (
              <ServerRow
                key={server.id}
                server={server}
                index={index}
                setSize={servers.length}
                status={serverStatuses[server.id]}
                selected={server.id === selectedServerId}
                collapsed={collapsed}
                onSelectServer={onSelectServer}
              />
            );
          })}
          {servers.length === 0 && !collapsed && <li className="px-2.5 py-1.5 text-caption text-muted">No servers added</li>}
        </ul>
      </div>
      <div className="flex flex-col gap-0.5 border-t border-border-subtle p-2">
        <Entry
          label="Settings"
          icon={<Settings className={icon} aria-hidden="true" />}
          current={currentView === "settings"}
          collapsed={collapsed}
          onClick={() => onSelectView("settings")}
        />
        <button
          type="button"
          title={collapsed ? "Expand sidebar" : "Collapse sidebar"}
          aria-label={collapsed ? "Expand sidebar" : "Collapse sidebar"}
          onClick={onToggleCollapse}
          className={mergeClasses(entryClass(false), "text-caption", collapsed ? "justify-center px-0" : "justify-between")}
        >
          {collapsed ? (
            <ChevronRight className={icon} aria-hidden="true" />
          ) : (
            <>
              <span>Collapse</span>
              <ChevronLeft className={icon} aria-hidden="true" />
            </>
          )}
        </button>
      </div>
    </aside>
  );
}
