import {
  ArrowLeft,
  Cpu,
  FileText,
  Folder,
  Info,
  Key,
  KeyRound,
  LayoutDashboard,
  ListTree,
  Monitor,
  Network,
  Pencil,
  Power,
  RefreshCw,
  RotateCcwClock,
  RotateCw,
  Server,
  Shield,
  Star,
  Terminal,
  type LucideIcon,
} from "lucide-react";
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, type ReactNode } from "react";
import { Button } from "../components/Button";
import { ChangePasswordDialog } from "../components/ChangePasswordDialog";
import { EditServerDialog } from "../components/EditServerDialog";
import { StatusBadge } from "../components/StatusBadge";
import { BackendClient, secretKeys } from "../lib/backendClient";
import { errorText } from "../lib/errors";
import { mergeClasses } from "../lib/mergeClasses";
import {
  fetchShared,
  LIVE_MS,
  liveMetricsQuery,
  systemInfoQuery,
  useLiveMetrics,
  useSecretStored,
  useServerMutation,
  useSystemInfo,
} from "../lib/queries";
import { DEFAULT_APP_SETTINGS, type AppSettings, type ServerConfig } from "../lib/records";
import type { ServerStatus } from "../lib/status";
import { CredentialsDialog, Overview, POWER_TEXT, PowerConfirmation, type PowerAction } from "./serverDetailParts";
import { isWindowsServer, overviewFigures } from "./serverFigures";
import { AccessHistoryTab } from "./tabs/AccessHistoryTab";
import { DetailsTab } from "./tabs/DetailsTab";
import { FilesTab } from "./tabs/FilesTab";
import { LogsTab } from "./tabs/LogsTab";
import { MonitoringTab } from "./tabs/MonitoringTab";
import { NetworkingTab } from "./tabs/NetworkingTab";
import { ProcessesTab } from "./tabs/ProcessesTab";
import { SecurityTab } from "./tabs/SecurityTab";
import { ServicesTab } from "./tabs/ServicesTab";
import { WindowsDesktopTab } from "./tabs/WindowsDesktopTab";
import { TerminalWorkspaceLazy } from "./terminal/TerminalWorkspaceLazy";

export type ServerTabKey =
  | "overview"
  | "monitoring"
  | "processes"
  | "files"
  | "services"
  | "networking"
  | "logs"
  | "security"
  | "access-history"
  | "console"
  | "rdp"
  | "details";

export interface ServerDetailViewProps {
  server: ServerConfig;
  status: ServerStatus;
  initialTab?: ServerTabKey;
  onBack: () => void;
  onOpenConsole: (server: ServerConfig) => void;
  onServerUpdated?: (server: ServerConfig) => void;
  onServerDeleted?: (id: string) => void;
}

interface TabEntry {
  key: ServerTabKey;
  label: string;
  icon: LucideIcon;
  colour?: string;
  windowsOnly?: boolean;
}

export const SERVER_TABS: readonly TabEntry[] = [
  { key: "overview", label: "Overview", icon: LayoutDashboard },
  { key: "monitoring", label: "Monitoring", icon: Cpu },
  { key: "processes", label: "Processes", icon: ListTree },
  { key: "files", label: "Files", icon: Folder, colour: "text-amber-700 dark:text-amber-400" },
  { key: "services", label: "Services", icon: Server, colour: "text-sky-600 dark:text-sky-400" },
  { key: "networking", label: "Networking", icon: Network, colour: "text-cyan-600 dark:text-cyan-400" },
  { key: "logs", label: "Logs", icon: FileText },
  { key: "security", label: "Security", icon: Shield },
  { key: "access-history", label: "Access History", icon: RotateCcwClock },
  { key: "console", label: "Console", icon: Terminal, colour: "text-emerald-600 dark:text-emerald-400" },
  { key: "rdp", label: "Windows GUI (RDP)", icon: Monitor, colour: "text-sky-600 dark:text-sky-400", windowsOnly: true },
  { key: "details", label: "Details", icon: Info },
];

// The Console and Windows desktop tabs always run with the default settings record.
const TAB_SETTINGS: AppSettings = { ...DEFAULT_APP_SETTINGS };

export interface ServerTabStripProps {
  activeTab: ServerTabKey;
  onSelectTab: (key: ServerTabKey) => void;
  isWindows?: boolean;
}

export function ServerTabStrip({ activeTab, onSelectTab, isWindows = false }: ServerTabStripProps) {
  return (
    // Wraps to a second row rather than scrolling sideways: a row that scrolls cut tabs at its
    // edges (at 1280 px with the Windows tab, Overview and Details), so every tab stays in view.
    <nav aria-label="Server Tabs" className="flex shrink-0 flex-wrap border-b border-border-subtle bg-surface px-6">
      {SERVER_TABS.filter((tab) => !tab.windowsOnly || isWindows).map((tab) => {
        const active = tab.key === activeTab;
        const Icon = tab.icon;
        return (
          <button
            key={tab.key}
            type="button"
            aria-current={active ? "page" : undefined}
            onClick={() => onSelectTab(tab.key)}
            className={mergeClasses(
              "flex shrink-0 items-center gap-1.5 whitespace-nowrap border-b-2 px-3 py-2.5 text-caption transition-colors",
              active
                ? "border-accent font-semibold text-primary"
                : "border-transparent text-secondary hover:border-border-strong hover:text-primary",
            )}
          >
            <Icon className={mergeClasses("h-3.5 w-3.5", tab.colour)} aria-hidden="true" />
            {tab.label}
          </button>
        );
      })}
    </nav>
  );
}

const failureText = (error: unknown) => errorText(error, "Connection failed");

interface ReadState {
  data: unknown;
  error: unknown;
  isError: boolean;
  dataUpdatedAt: number;
  errorUpdatedAt: number;
}

// Connected while the newest live figures came after every failure of the two reads; otherwise
// the newest failure is the alert's text. A later sample clears both.
function connectionState(live: ReadState, info: ReadState): { connected: boolean; error: string | null } {
  const failures = [live, info]
    .filter((read) => read.isError && read.errorUpdatedAt >= live.dataUpdatedAt)
    .sort((a, b) => b.errorUpdatedAt - a.errorUpdatedAt);
  const failed = failures[0];
  if (failed) return { connected: false, error: failureText(failed.error) };
  return { connected: live.data !== undefined, error: null };
}

// Tabs whose one scroller (a terminal or a long list) takes the height left under the bars.
const FILLING_TABS: ReadonlySet<ServerTabKey> = new Set<ServerTabKey>(["console", "files", "services", "logs"]);

function Frame({ className, children }: { className?: string; children: ReactNode }) {
  return <div className={mergeClasses("overflow-hidden rounded-lg border border-border-subtle", className)}>{children}</div>;
}

export function ServerDetailView({
  server,
  status,
  initialTab = "overview",
  onBack,
  onOpenConsole,
  onServerUpdated,
  onServerDeleted,
}: ServerDetailViewProps) {
  const [tab, setTab] = useState<ServerTabKey>(initialTab);
  const fills = FILLING_TABS.has(tab);
  const [pendingPower, setPendingPower] = useState<PowerAction | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [editOpen, setEditOpen] = useState(false);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [credentialsOpen, setCredentialsOpen] = useState(false);
  const client = useQueryClient();
  const serverId = server.id;

  // The view owns its server's live figures: it polls them, and the tabs and the fleet read the
  // same answers. Each answer lands under its server's key, so another server's never shows here.
  const live = useLiveMetrics(serverId, true);
  const info = useSystemInfo(serverId);
  const passwordStored = useSecretStored(secretKeys.password(serverId)).data === true;
  const metrics = live.data ?? null;
  const sysInfo = info.data ?? null;
  const { connected, error } = connectionState(live, info);

  // Both reads at once; an answer younger than one poll period serves, unless `fresh` is asked.
  const load = useServerMutation(serverId, {
    mutationFn: (fresh: boolean) =>
      Promise.all([
        fetchShared(client, liveMetricsQuery(serverId), fresh ? 0 : LIVE_MS),
        fetchShared(client, systemInfoQuery(serverId), fresh ? 0 : LIVE_MS),
      ]),
    onError: (failure) => console.error("Failed to load live server details:", failure),
  });
  const loading = load.isPending;
  const { mutate: startLoad } = load;
  const fullLoad = () => startLoad(true);

  useEffect(() => {
    // Overlays stay bound to the server they were opened for: another server closes them.
    setPendingPower(null);
    setCredentialsOpen(false);
    setEditOpen(false);
    setPasswordOpen(false);
    startLoad(false);
  }, [serverId, startLoad]);

  const power = useServerMutation(serverId, {
    mutationFn: (action: PowerAction) =>
      action === "reboot" ? BackendClient.rebootServer(serverId) : BackendClient.stopServer(serverId),
  });
  const runPower = (action: PowerAction) => {
    setPendingPower(null);
    power.mutate(action, {
      onSuccess: (reply) => setNotice(reply || POWER_TEXT[action].sent),
      onError: (failure) => setNotice(`Failed to execute power action: ${errorText(failure, String(failure))}`),
    });
  };

  const isWindows = isWindowsServer(server.os_type, sysInfo);
  const figures = overviewFigures(metrics, sysInfo);

  return (
    <div className="flex h-full min-h-0 select-none flex-col bg-app text-primary">
      <header className="flex flex-wrap items-center justify-between gap-3 border-b border-border-subtle bg-surface px-6 py-4">
        <div className="flex min-w-0 items-center gap-3">
          <Button variant="ghost" size="icon" title="Back to Dashboard" aria-label="Back to Dashboard" onClick={onBack}>
            <ArrowLeft className="h-4 w-4" aria-hidden="true" />
          </Button>
          <div className="min-w-0">
            <div className="flex min-w-0 items-center gap-2">
              <h1 className="truncate text-page-title text-primary">{server.name}</h1>
              {server.pinned && <Star className="h-4 w-4 shrink-0 fill-status-warn text-status-warn" aria-label="Pinned" />}
              <StatusBadge status={status} />
            </div>
            <p className="font-mono text-caption text-secondary">
              {server.username}@{server.host}:{server.port}
            </p>
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <Button variant="secondary" size="sm" title="Refresh System Details" disabled={loading} onClick={fullLoad}>
            <RefreshCw className={mergeClasses("h-3.5 w-3.5", loading && "animate-spin")} aria-hidden="true" />
            Refresh
          </Button>
          <Button variant="primary" size="sm" onClick={() => onOpenConsole(server)}>
            <Terminal className="h-3.5 w-3.5" aria-hidden="true" />
            Console
          </Button>
          {(
            [
              ["Edit", Pencil, "text-accent", "Edit Server Details", "", () => setEditOpen(true)],
              ["Credentials", Key, "text-accent", "Edit SSH Credentials", "", () => setCredentialsOpen(true)],
              ["Password", KeyRound, "text-accent", "Change Remote Server Password", "", () => setPasswordOpen(true)],
              ["Reboot", RotateCw, "text-status-warn", "Reboot Server", "hover:border-status-warn", () => setPendingPower("reboot")],
              ["Stop", Power, "text-status-crit", "Shutdown / Stop Server", "hover:border-status-crit", () => setPendingPower("stop")],
            ] as const
          ).map(([label, Icon, iconColour, tooltip, hover, action]) => (
            <Button key={label} variant="secondary" size="sm" title={tooltip} className={hover} onClick={action}>
              <Icon className={mergeClasses("h-3.5 w-3.5", iconColour)} aria-hidden="true" />
              {label}
            </Button>
          ))}
        </div>
      </header>

      {notice !== null && (
        <div className="mx-6 mt-3 flex items-start justify-between gap-3 rounded border border-border-strong bg-elevated px-3 py-2 text-caption text-primary">
          <span role="status" aria-label="Notice" className="min-w-0 break-words">
            {notice}
          </span>
          <button
            type="button"
            aria-label="Dismiss notice"
            className="text-secondary hover:text-primary"
            onClick={() => setNotice(null)}
          >
            ✕
          </button>
        </div>
      )}

      <ServerTabStrip activeTab={tab} onSelectTab={setTab} isWindows={isWindows} />

      {/* The console and the long lists fill the height left under the bars and never scroll them
          away: the area does not scroll for them (not even when the terminal takes the focus);
          the list or terminal inside is the one thing that scrolls. */}
      <div className={mergeClasses("min-h-0 flex-1 p-6", fills ? "flex flex-col overflow-clip" : "overflow-y-auto")}>
        <div className={mergeClasses("mx-auto flex w-full max-w-[72rem] flex-col gap-6", fills && "min-h-0 flex-1")}>
          {tab === "overview" && (
            <Overview
              figures={figures}
              sysInfo={sysInfo}
              connected={connected}
              loading={loading}
              error={error}
              onUpdateCredentials={() => setCredentialsOpen(true)}
            />
          )}
          {tab === "monitoring" && <MonitoringTab server={server} />}
          {tab === "processes" && <ProcessesTab server={server} />}
          {tab === "files" && (
            <Frame className="min-h-0 flex-1">
              <FilesTab server={server} />
            </Frame>
          )}
          {tab === "services" && (
            <Frame className="min-h-0 flex-1">
              <ServicesTab server={server} />
            </Frame>
          )}
          {tab === "networking" && (
            <Frame className="min-h-[750px]">
              <NetworkingTab server={server} />
            </Frame>
          )}
          {tab === "logs" && <LogsTab server={server} />}
          {tab === "security" && <SecurityTab server={server} onChangePassword={() => setPasswordOpen(true)} />}
          {tab === "access-history" && <AccessHistoryTab server={server} />}
          {tab === "console" && (
            <Frame className="min-h-0 flex-1">
              <TerminalWorkspaceLazy server={server} settings={TAB_SETTINGS} onDisconnect={() => setTab("overview")} />
            </Frame>
          )}
          {tab === "rdp" && (
            <WindowsDesktopTab server={server} settings={TAB_SETTINGS} sysInfo={sysInfo} metrics={metrics} />
          )}
          {tab === "details" && (
            <DetailsTab
              server={server}
              status={status}
              sysInfo={sysInfo}
              metrics={metrics}
              onRefresh={fullLoad}
              onEditServer={() => setEditOpen(true)}
              onEditCredentials={() => setCredentialsOpen(true)}
              onChangePassword={() => setPasswordOpen(true)}
              isRefreshing={loading}
            />
          )}
        </div>
      </div>

      <PowerConfirmation
        action={pendingPower}
        server={server}
        onCancel={() => setPendingPower(null)}
        onConfirm={runPower}
      />

      <CredentialsDialog
        open={credentialsOpen}
        server={server}
        passwordStored={passwordStored}
        onOpenChange={setCredentialsOpen}
        onSaved={(record) => {
          setCredentialsOpen(false);
          onServerUpdated?.(record);
          setNotice("SSH credentials updated and saved securely.");
          fullLoad();
        }}
        onFailed={(failure) => setNotice(`Failed to save credentials: ${errorText(failure, String(failure))}`)}
        onChangePassword={() => {
          setCredentialsOpen(false);
          setPasswordOpen(true);
        }}
      />

      <EditServerDialog
        open={editOpen}
        server={server}
        onOpenChange={setEditOpen}
        onServerUpdated={(record) => {
          onServerUpdated?.(record);
          setNotice("Server details updated successfully.");
          fullLoad();
        }}
        onServerDeleted={(id) => {
          onServerDeleted?.(id);
          onBack();
        }}
      />

      <ChangePasswordDialog
        open={passwordOpen}
        server={server}
        onOpenChange={setPasswordOpen}
        onPasswordChanged={() => {
          setNotice("Password for server updated successfully.");
          fullLoad();
        }}
      />
    </div>
  );
}
