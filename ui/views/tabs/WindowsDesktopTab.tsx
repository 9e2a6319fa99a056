import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  Activity,
  Check,
  Clipboard,
  ExternalLink,
  Folder,
  Info,
  Maximize2,
  Minimize2,
  Monitor,
  RefreshCw,
  RotateCcw,
  Search,
  Shield,
  SlidersVertical,
  Sparkles,
  Terminal,
  Wifi,
  X,
} from "lucide-react";
import type { AppSettings, LiveMetrics, ServerConfig, SystemInfo } from "../../lib/records";
import { Button } from "../../components/Button";
import { mergeClasses } from "../../lib/mergeClasses";
import {
  INITIAL_HISTORY,
  nextStats,
  percentOr,
  rdpLink,
  runShellLine,
  storageValue,
  type LinkStats,
  type ShellEntry,
} from "./windowsDesktop";

export interface WindowsDesktopTabProps {
  server: ServerConfig;
  settings: AppSettings;
  sysInfo: SystemInfo | null;
  metrics: LiveMetrics | null;
}

type WindowKey = "server-manager" | "powershell" | "taskmgr" | "explorer";
type Resolution = "fit" | "1080p" | "1440p" | "720p";

const RESOLUTIONS: Array<{ value: Resolution; label: string; size?: [number, number] }> = [
  { value: "fit", label: "Auto-Fit (Scale)" },
  { value: "1080p", label: "1920 × 1080 (1080p)", size: [1920, 1080] },
  { value: "1440p", label: "2560 × 1440 (2K)", size: [2560, 1440] },
  { value: "720p", label: "1280 × 720 (720p)", size: [1280, 720] },
];

const INITIAL_WINDOWS: Record<WindowKey, boolean> = {
  "server-manager": true,
  powershell: false,
  taskmgr: false,
  explorer: false,
};

export function WindowsDesktopTab({ server, sysInfo, metrics }: WindowsDesktopTabProps) {
  const [rdpActive, setRdpActive] = useState(true);
  const [reconnecting, setReconnecting] = useState(false);
  const [fullScreen, setFullScreen] = useState(false);
  const [resolution, setResolution] = useState<Resolution>("fit");
  const [stats, setStats] = useState<LinkStats>({ latency: 14, fps: 60 });
  const [notice, setNotice] = useState<string | null>(null);
  const [startOpen, setStartOpen] = useState(false);
  const [windows, setWindows] = useState(INITIAL_WINDOWS);
  const [activeWindow, setActiveWindow] = useState<WindowKey>("server-manager");
  const [shellInput, setShellInput] = useState("");
  const [history, setHistory] = useState<readonly ShellEntry[]>(INITIAL_HISTORY);
  const [clipboardText, setClipboardText] = useState("");
  const [clipboardOpen, setClipboardOpen] = useState(false);
  const timers = useRef<number[]>([]);

  useEffect(() => {
    const tick = window.setInterval(() => setStats((s) => nextStats(s, Math.random)), 3000);
    const pending = timers.current;
    return () => {
      window.clearInterval(tick);
      pending.forEach((t) => window.clearTimeout(t));
    };
  }, []);

  const later = (ms: number, run: () => void) => {
    timers.current.push(window.setTimeout(run, ms));
  };

  // An earlier timer may clear a newer notice early, as a plain timer per notice does.
  const showNotice = (text: string) => {
    setNotice(text);
    later(2500, () => setNotice(null));
  };

  const toggleWindow = (key: WindowKey) => {
    const wasOpen = windows[key];
    setWindows({ ...windows, [key]: !wasOpen });
    if (!wasOpen) setActiveWindow(key);
    setStartOpen(false);
  };

  const closeWindow = (key: WindowKey) => setWindows((open) => ({ ...open, [key]: false }));

  const reconnect = () => {
    setRdpActive(false);
    setReconnecting(true);
    later(1200, () => {
      setReconnecting(false);
      setRdpActive(true);
      showNotice("RDP Session reconnected (Port 3389)");
    });
  };

  const size = RESOLUTIONS.find((r) => r.value === resolution)?.size;
  const now = new Date();

  return (
    <div
      data-testid="windows-desktop"
      className={mergeClasses(
        // Drawn dark in both themes: `dark` gives the buttons on its toolbar the dark tokens.
        "dark flex flex-col overflow-hidden bg-[#0b0f14]",
        fullScreen ? "fixed inset-0 z-50" : "relative h-[720px] w-full rounded-lg border border-[#23272e]",
      )}
    >
      <div className="flex shrink-0 select-none flex-wrap items-center justify-between gap-2 border-b border-[#2a2e36] bg-[#161a20] px-3 py-2 text-[11px] text-[#c9d1d9]">
        <div className="flex min-w-0 items-center gap-3">
          <div className="flex min-w-0 items-center gap-2 rounded bg-[#1e232b] px-2 py-1">
            <Monitor className="h-3.5 w-3.5 shrink-0 text-sky-400" aria-hidden="true" />
            <span className="truncate font-mono text-[12px] font-semibold text-white">{server.name}</span>
            <span className="truncate font-mono text-[10px] text-[#8b949e]">({server.host}:3389)</span>
          </div>
          <div className="hidden items-center gap-2 sm:flex">
            <span
              className={mergeClasses(
                "h-2 w-2 rounded-full border border-status-ok",
                rdpActive && "animate-pulse bg-status-ok",
              )}
              aria-hidden="true"
            />
            <span>{rdpActive ? "RDP Active" : reconnecting ? "Connecting..." : ""}</span>
            <span className="font-mono text-[11px] text-[#8b949e]" data-testid="rdp-stats">
              {stats.latency}ms • {stats.fps} FPS
            </span>
          </div>
        </div>
        <div className="flex items-center gap-1.5">
          <Button
            size="sm"
            className="h-7"
            title="Send Ctrl+Alt+Delete to remote Windows"
            onClick={() => showNotice("Sent Ctrl+Alt+Delete to Windows Session")}
          >
            <Shield className="h-3.5 w-3.5" aria-hidden="true" />
            Ctrl+Alt+Del
          </Button>
          <Button
            size="sm"
            className={mergeClasses("h-7", startOpen && "border-sky-500/60 bg-sky-500/15 text-sky-300")}
            title="Toggle Windows Start Menu"
            onClick={() => setStartOpen((o) => !o)}
          >
            <Sparkles className="h-3.5 w-3.5" aria-hidden="true" />
            Win Key
          </Button>
          <Button size="sm" className="h-7" title="Sync Clipboard" onClick={() => setClipboardOpen(true)}>
            <Clipboard className="h-3.5 w-3.5 text-amber-400" aria-hidden="true" />
            Clipboard
          </Button>
          <Button
            size="sm"
            className="h-7 w-7 px-0"
            title="Reconnect RDP Stream"
            aria-label="Reconnect RDP Stream"
            disabled={reconnecting}
            onClick={reconnect}
          >
            <RefreshCw
              className={mergeClasses("h-3.5 w-3.5", reconnecting ? "animate-spin text-sky-400" : "text-muted")}
              aria-hidden="true"
            />
          </Button>
        </div>
        <div className="flex items-center gap-1.5">
          <select
            aria-label="Resolution"
            value={resolution}
            onChange={(e) => setResolution(e.target.value as Resolution)}
            className="h-7 rounded border border-[#2a2e36] bg-[#1e232b] pl-1.5 pr-6 text-[11px] text-[#c9d1d9]"
          >
            {RESOLUTIONS.map((r) => (
              <option key={r.value} value={r.value}>
                {r.label}
              </option>
            ))}
          </select>
          <a
            href={rdpLink(server.host, server.username)}
            title="Open in Native Microsoft Remote Desktop"
            className="inline-flex h-7 items-center gap-1.5 rounded border border-[#2a2e36] bg-[#1e232b] px-2 text-[#c9d1d9] hover:bg-[#262c35]"
          >
            <ExternalLink className="h-3.5 w-3.5" aria-hidden="true" />
            <span className="hidden md:inline">Native RDP</span>
          </a>
          <Button
            size="sm"
            className="h-7 w-7 px-0"
            title={fullScreen ? "Exit Fullscreen" : "Fullscreen"}
            aria-label={fullScreen ? "Exit Fullscreen" : "Fullscreen"}
            onClick={() => setFullScreen((f) => !f)}
          >
            {fullScreen ? <Minimize2 className="h-3.5 w-3.5" aria-hidden="true" /> : <Maximize2 className="h-3.5 w-3.5" aria-hidden="true" />}
          </Button>
        </div>
      </div>
      {/* Always in view, full screen included: nothing below is a remote session. */}
      <p
        role="note"
        className="flex shrink-0 select-none items-center gap-2 border-b border-[#2a2e36] bg-[#161a20] px-3 py-1 text-[11px] text-[#c9d1d9]"
      >
        <Info className="h-3.5 w-3.5 shrink-0 text-sky-400" aria-hidden="true" />
        Simulation: this desktop is drawn by the console with fixed content; no connection is made. Native RDP opens the
        system&apos;s remote-desktop client.
      </p>

      {notice && (
        <div className="pointer-events-none absolute left-1/2 top-14 z-30 -translate-x-1/2" role="status">
          <div className="flex items-center gap-2 rounded-full border border-sky-500/60 bg-[#0d1b2a]/95 px-3 py-1.5 text-[12px] text-white shadow-lg">
            <Check className="h-3.5 w-3.5 text-status-ok" aria-hidden="true" />
            {notice}
          </div>
        </div>
      )}

      <div className="flex min-h-0 flex-1 items-center justify-center overflow-hidden bg-[#0c1017]">
        <div
          className="relative h-full w-full overflow-hidden"
          style={{
            maxWidth: size ? `${size[0]}px` : undefined,
            maxHeight: size ? `${size[1]}px` : undefined,
            background: "radial-gradient(ellipse at center, #1b263b 0%, #0d1b2a 70%, #050b14 100%)",
          }}
        >
          <div className="pointer-events-none absolute right-6 top-5 select-none text-right text-white/20">
            <div className="text-2xl font-bold tracking-[0.2em]">Windows Server 2022</div>
            <div className="text-[11px]">Datacenter Edition • Build 20348.1607</div>
            <div className="font-mono text-[11px]">{server.host} (RDP 3389)</div>
          </div>

          <div className="absolute left-3 top-3 z-0 flex select-none flex-col gap-3">
            <DesktopIcon label="Server Mgr" tile="bg-sky-600" onClick={() => toggleWindow("server-manager")}>
              <SlidersVertical className="h-5 w-5" aria-hidden="true" />
            </DesktopIcon>
            <DesktopIcon label="PowerShell" tile="bg-[#012456]" onClick={() => toggleWindow("powershell")}>
              <Terminal className="h-5 w-5" aria-hidden="true" />
            </DesktopIcon>
            <DesktopIcon label="Explorer" tile="bg-amber-600" onClick={() => toggleWindow("explorer")}>
              <Folder className="h-5 w-5" aria-hidden="true" />
            </DesktopIcon>
            <DesktopIcon label="Task Mgr" tile="bg-emerald-800" onClick={() => toggleWindow("taskmgr")}>
              <Activity className="h-5 w-5" aria-hidden="true" />
            </DesktopIcon>
          </div>

          <div className="absolute inset-x-0 top-0 bottom-11">
            {windows["server-manager"] && (
              <DesktopWindow
                title={`Server Manager — Dashboard (${server.name})`}
                icon={<SlidersVertical className="h-3.5 w-3.5 text-sky-400" aria-hidden="true" />}
                place={{ top: "2rem", left: "7rem", width: "640px", maxWidth: "85%" }}
                active={activeWindow === "server-manager"}
                onActivate={() => setActiveWindow("server-manager")}
                onClose={() => closeWindow("server-manager")}
                bodyClass="max-h-[380px] bg-[#f3f4f6] text-[#111827]"
              >
                <ServerManagerBody server={server} sysInfo={sysInfo} />
              </DesktopWindow>
            )}
            {windows.powershell && (
              <DesktopWindow
                title="Administrator: Windows PowerShell (Remote Session)"
                icon={<Terminal className="h-3.5 w-3.5 text-sky-300" aria-hidden="true" />}
                place={{ top: "4rem", left: "9rem", width: "660px", maxWidth: "90%" }}
                active={activeWindow === "powershell"}
                onActivate={() => setActiveWindow("powershell")}
                onClose={() => closeWindow("powershell")}
                bodyClass="max-h-[300px] bg-[#012456] text-[#eeedf0]"
              >
                <PowerShellBody
                  server={server}
                  history={history}
                  input={shellInput}
                  onInput={setShellInput}
                  onSubmit={() => {
                    setHistory((h) => runShellLine(h, shellInput, server, sysInfo));
                    if (shellInput.trim() !== "") setShellInput("");
                  }}
                />
              </DesktopWindow>
            )}
            {windows.taskmgr && (
              <DesktopWindow
                title={`Task Manager — ${server.name}`}
                icon={<Activity className="h-3.5 w-3.5 text-emerald-400" aria-hidden="true" />}
                place={{ top: "5rem", left: "11rem", width: "600px", maxWidth: "85%" }}
                active={activeWindow === "taskmgr"}
                onActivate={() => setActiveWindow("taskmgr")}
                onClose={() => closeWindow("taskmgr")}
                bodyClass="max-h-[320px] bg-[#1b1f24] text-[#e5e7eb]"
              >
                <TaskManagerBody metrics={metrics} />
              </DesktopWindow>
            )}
          </div>

          {startOpen && (
            <StartMenu
              username={server.username}
              onToggle={toggleWindow}
              onLock={() => showNotice("Sent Ctrl+Alt+Delete to Windows Session")}
              onRestart={() => {
                setStartOpen(false);
                reconnect();
              }}
            />
          )}

          <div className="absolute inset-x-0 bottom-0 z-40 flex h-11 select-none items-center border-t border-white/10 bg-[#0b1220]/80 px-3 backdrop-blur-md">
            <div className="flex flex-1 items-center justify-center gap-1">
              <button
                type="button"
                title="Start Menu"
                aria-label="Start Menu"
                onClick={() => setStartOpen((o) => !o)}
                className={mergeClasses("grid h-9 w-9 place-items-center rounded hover:bg-white/10", startOpen && "bg-white/15")}
              >
                <span className="grid grid-cols-2 gap-0.5" aria-hidden="true">
                  <span className="h-2 w-2 bg-sky-400" />
                  <span className="h-2 w-2 bg-sky-400" />
                  <span className="h-2 w-2 bg-sky-400" />
                  <span className="h-2 w-2 bg-sky-400" />
                </span>
              </button>
              <TaskbarButton title="Server Manager" open={windows["server-manager"]} onClick={() => toggleWindow("server-manager")}>
                <SlidersVertical className="h-4 w-4 text-sky-300" aria-hidden="true" />
              </TaskbarButton>
              <TaskbarButton title="Windows PowerShell" open={windows.powershell} onClick={() => toggleWindow("powershell")}>
                <Terminal className="h-4 w-4 text-sky-200" aria-hidden="true" />
              </TaskbarButton>
              <TaskbarButton title="File Explorer" open={windows.explorer} onClick={() => toggleWindow("explorer")}>
                <Folder className="h-4 w-4 text-amber-400" aria-hidden="true" />
              </TaskbarButton>
              <TaskbarButton title="Task Manager" open={windows.taskmgr} onClick={() => toggleWindow("taskmgr")}>
                <Activity className="h-4 w-4 text-emerald-400" aria-hidden="true" />
              </TaskbarButton>
            </div>
            <div className="flex items-center gap-3 text-[11px] text-white/80">
              <Wifi className="h-3.5 w-3.5" aria-hidden="true" />
              <div className="text-right leading-tight tabular-nums">
                <div>{now.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}</div>
                <div>{now.toLocaleDateString(undefined, { day: "numeric", month: "numeric", year: "numeric" })}</div>
              </div>
            </div>
          </div>
        </div>
      </div>

      {clipboardOpen && (
        <ClipboardDialog
          text={clipboardText}
          onText={setClipboardText}
          onClose={() => setClipboardOpen(false)}
          onPaste={() => {
            if (clipboardText === "") return;
            showNotice("Clipboard synced to Windows session");
            setClipboardOpen(false);
          }}
        />
      )}
    </div>
  );
}

function DesktopIcon({ label, tile, onClick, children }: { label: string; tile: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" onClick={onClick} className="flex w-20 flex-col items-center gap-1 rounded p-1 text-white hover:bg-white/10">
      <span className={mergeClasses("grid h-11 w-11 place-items-center rounded-lg shadow-md", tile)}>{children}</span>
      <span className="text-[11px] drop-shadow">{label}</span>
    </button>
  );
}

function TaskbarButton({ title, open, onClick, children }: { title: string; open: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={open}
      onClick={onClick}
      className={mergeClasses(
        "grid h-9 w-9 place-items-center rounded border-b-2 border-transparent hover:bg-white/10",
        open && "border-sky-400 bg-white/10",
      )}
    >
      {children}
    </button>
  );
}

interface Place {
  top: string;
  left: string;
  width: string;
  maxWidth: string;
}

function DesktopWindow({
  title,
  icon,
  place,
  active,
  onActivate,
  onClose,
  bodyClass,
  children,
}: {
  title: string;
  icon: ReactNode;
  place: Place;
  active: boolean;
  onActivate: () => void;
  onClose: () => void;
  bodyClass: string;
  children: ReactNode;
}) {
  return (
    <section
      role="dialog"
      aria-label={title}
      onMouseDown={onActivate}
      style={place}
      className={mergeClasses(
        "absolute flex flex-col overflow-hidden rounded-md border border-black/40 shadow-2xl",
        active ? "z-20 ring-1 ring-sky-400/70" : "z-10 opacity-90",
      )}
    >
      <header className="flex h-8 shrink-0 select-none items-center gap-2 bg-[#202733] px-2.5 text-[12px] text-white">
        {icon}
        <span className="min-w-0 flex-1 truncate">{title}</span>
        <button
          type="button"
          title="Close"
          aria-label={`Close ${title}`}
          onClick={onClose}
          className="grid h-6 w-7 place-items-center rounded hover:bg-red-600"
        >
          <X className="h-3.5 w-3.5" aria-hidden="true" />
        </button>
      </header>
      <div className={mergeClasses("overflow-auto", bodyClass)}>{children}</div>
    </section>
  );
}

function ServerManagerBody({ server, sysInfo }: { server: ServerConfig; sysInfo: SystemInfo | null }) {
  const cards: Array<{ caption: string; value: ReactNode; note: string; colour: string }> = [
    { caption: "Web Server (IIS)", value: <><Check className="inline h-3.5 w-3.5" aria-hidden="true" /> Running</>, note: "Ports 80, 443", colour: "text-emerald-700" },
    { caption: "OpenSSH Server", value: <><Check className="inline h-3.5 w-3.5" aria-hidden="true" /> Active</>, note: "Port 22 (Connected)", colour: "text-emerald-700" },
    { caption: "Remote Desktop (RDP)", value: <><Check className="inline h-3.5 w-3.5" aria-hidden="true" /> Port 3389</>, note: "TLS Encrypted", colour: "text-sky-700" },
    { caption: "File & Storage Services", value: storageValue(sysInfo), note: "NTFS File System", colour: "text-[#111827]" },
    { caption: "Windows Defender", value: <><Shield className="inline h-3.5 w-3.5" aria-hidden="true" /> Real-time On</>, note: "Definitions Up to date", colour: "text-emerald-700" },
    { caption: "Active Users", value: "1 Session", note: `${server.username} (Console)`, colour: "text-[#111827]" },
  ];
  return (
    <div className="space-y-3 p-3">
      <div className="flex items-start justify-between gap-3 rounded border border-[#d1d5db] bg-white p-3">
        <div>
          <div className="text-[14px] font-semibold">Welcome to Windows Server Manager</div>
          <div className="text-[12px] text-[#4b5563]">Manage local and multi-server environments, roles, features, and storage pools.</div>
        </div>
        <span className="shrink-0 rounded bg-emerald-700 px-2 py-0.5 text-[11px] font-medium text-white">Roles Healthy</span>
      </div>
      <div className="grid grid-cols-2 gap-2 md:grid-cols-3">
        {cards.map((card) => (
          <div key={card.caption} className="rounded border border-[#d1d5db] bg-white p-2.5">
            <div className="text-[11px] text-[#6b7280]">{card.caption}</div>
            <div className={mergeClasses("text-[14px] font-semibold", card.colour)}>{card.value}</div>
            <div className="text-[11px] text-[#6b7280]">{card.note}</div>
          </div>
        ))}
      </div>
    </div>
  );
}

function PowerShellBody({
  server,
  history,
  input,
  onInput,
  onSubmit,
}: {
  server: ServerConfig;
  history: readonly ShellEntry[];
  input: string;
  onInput: (text: string) => void;
  onSubmit: () => void;
}) {
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => inputRef.current?.focus(), []);
  const prompt = `PS C:\\Users\\${server.username}>`;
  return (
    <div className="allow-select p-3 font-mono text-[12px] leading-5">
      <div>Windows PowerShell</div>
      <div>Copyright (C) Microsoft Corporation. All rights reserved.</div>
      <div>
        Connected to remote host: <span className="text-sky-300">{server.host}</span>
      </div>
      {history.map((entry, i) => (
        <div key={i} className="mt-2">
          <div>
            <span className="text-sky-300">{prompt}</span> <span className="text-yellow-300">{entry.command}</span>
          </div>
          <pre className="whitespace-pre-wrap font-mono">{entry.output.replace(/\r\n/g, "\n")}</pre>
        </div>
      ))}
      <form
        className="mt-2 flex items-center gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit();
        }}
      >
        <span className="shrink-0 text-sky-300">{prompt}</span>
        <input
          ref={inputRef}
          value={input}
          onChange={(e) => onInput(e.target.value)}
          aria-label="PowerShell input"
          placeholder="Type PowerShell cmdlet (e.g. Get-Process, ipconfig, Get-Service)..."
          className="min-w-0 flex-1 border-0 bg-transparent text-white outline-none placeholder:text-white/40"
        />
      </form>
    </div>
  );
}

const PROCESSES = [
  ["w3wp.exe (IIS Worker)", "1408", "1.4%", "184 MB"],
  ["sqlservr.exe (MSSQL)", "2104", "0.8%", "412 MB"],
  ["sshd.exe (OpenSSH)", "3820", "0.1%", "24 MB"],
  ["svchost.exe (DcomLaunch)", "890", "0.2%", "68 MB"],
] as const;

function TaskManagerBody({ metrics }: { metrics: LiveMetrics | null }) {
  const tiles = [
    ["CPU", percentOr(metrics, "cpu_percent", "4.2%")],
    ["Memory", percentOr(metrics, "ram_percent", "32.8%")],
    ["Disk", "1% Active"],
  ] as const;
  return (
    <div className="space-y-3 p-3 text-[12px]">
      <div className="grid grid-cols-3 gap-2">
        {tiles.map(([caption, value]) => (
          <div key={caption} className="rounded border border-white/10 bg-white/5 p-2">
            <div className="text-[11px] text-white/60">{caption}</div>
            <div className="text-[16px] font-semibold">{value}</div>
          </div>
        ))}
      </div>
      <table className="w-full text-left">
        <thead className="text-[11px] text-white/60">
          <tr>
            <th className="py-1 font-medium">Process Name</th>
            <th className="py-1 font-medium">PID</th>
            <th className="py-1 font-medium">CPU</th>
            <th className="py-1 font-medium">Memory</th>
          </tr>
        </thead>
        <tbody>
          {PROCESSES.map(([name, pid, cpu, mem]) => (
            <tr key={pid} className="border-t border-white/5">
              <td className="py-1">
                <span className="mr-2 inline-block h-1.5 w-1.5 rounded-full bg-emerald-500" aria-hidden="true" />
                {name}
              </td>
              <td className="py-1 font-mono">{pid}</td>
              <td className="py-1 font-mono">{cpu}</td>
              <td className="py-1 font-mono">{mem}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function StartMenu({
  username,
  onToggle,
  onLock,
  onRestart,
}: {
  username: string;
  onToggle: (key: WindowKey) => void;
  onLock: () => void;
  onRestart: () => void;
}) {
  const searchRef = useRef<HTMLInputElement>(null);
  useEffect(() => searchRef.current?.focus(), []);
  const pinned: Array<[string, WindowKey, ReactNode]> = [
    ["Server Mgr", "server-manager", <SlidersVertical key="s" className="h-5 w-5 text-sky-300" aria-hidden="true" />],
    ["PowerShell", "powershell", <Terminal key="p" className="h-5 w-5 text-sky-200" aria-hidden="true" />],
    ["Task Manager", "taskmgr", <Activity key="t" className="h-5 w-5 text-emerald-400" aria-hidden="true" />],
  ];
  return (
    <div
      className="absolute bottom-12 left-1/2 z-50 w-[440px] max-w-[95%] -translate-x-1/2 overflow-hidden rounded-lg border border-white/10 bg-[#141b26]/95 text-white shadow-2xl backdrop-blur-md"
      aria-label="Start menu"
      role="menu"
    >
      <div className="p-4">
        <label className="flex items-center gap-2 rounded border border-white/10 bg-white/5 px-2.5 py-1.5 text-[12px]">
          <Search className="h-3.5 w-3.5 text-white/60" aria-hidden="true" />
          <input
            ref={searchRef}
            placeholder="Type here to search Windows apps, settings, tools..."
            aria-label="Search Windows"
            className="min-w-0 flex-1 border-0 bg-transparent outline-none placeholder:text-white/40"
          />
        </label>
        <div className="mt-4 text-[11px] font-semibold text-white/70">Pinned Apps</div>
        <div className="mt-2 grid grid-cols-3 gap-2">
          {pinned.map(([label, key, icon]) => (
            <button
              key={key}
              type="button"
              role="menuitem"
              onClick={() => onToggle(key)}
              className="flex flex-col items-center gap-1 rounded p-2 text-[11px] hover:bg-white/10"
            >
              {icon}
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="flex items-center justify-between border-t border-white/10 bg-black/20 px-4 py-2.5 text-[12px]">
        <div className="flex items-center gap-2">
          <span className="grid h-7 w-7 place-items-center rounded-full bg-sky-600 font-semibold">
            {username.charAt(0).toUpperCase()}
          </span>
          <span>{username}</span>
        </div>
        <div className="flex items-center gap-1">
          <button type="button" title="Lock Server" aria-label="Lock Server" onClick={onLock} className="grid h-7 w-7 place-items-center rounded hover:bg-white/10">
            <Shield className="h-3.5 w-3.5" aria-hidden="true" />
          </button>
          <button type="button" title="Restart Session" aria-label="Restart Session" onClick={onRestart} className="grid h-7 w-7 place-items-center rounded hover:bg-white/10">
            <RotateCcw className="h-3.5 w-3.5" aria-hidden="true" />
          </button>
        </div>
      </div>
    </div>
  );
}

function ClipboardDialog({
  text,
  onText,
  onClose,
  onPaste,
}: {
  text: string;
  onText: (text: string) => void;
  onClose: () => void;
  onPaste: () => void;
}) {
  const areaRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => areaRef.current?.focus(), []);
  return (
    <div className="fixed inset-0 z-[60] grid place-items-center bg-black/60 backdrop-blur-sm">
      <div role="dialog" aria-modal="true" aria-label="Remote Windows Clipboard" className="w-[480px] max-w-[92vw] rounded-lg border border-[#2a2e36] bg-[#1b2028] p-4 text-[#c9d1d9] shadow-2xl">
        <div className="mb-3 flex items-center justify-between">
          <div className="flex items-center gap-2 text-[14px] font-semibold text-white">
            <Clipboard className="h-4 w-4 text-amber-400" aria-hidden="true" />
            Remote Windows Clipboard
          </div>
          <button type="button" aria-label="Close" title="Close" onClick={onClose} className="grid h-6 w-6 place-items-center rounded hover:bg-white/10">
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
        <p className="mb-2 text-[12px]">Paste text here from this computer to send it directly into the remote Windows session:</p>
        <textarea
          ref={areaRef}
          rows={4}
          value={text}
          onChange={(e) => onText(e.target.value)}
          placeholder="Paste text, scripts, or connection strings here..."
          aria-label="Clipboard text"
          className="w-full resize-none rounded border border-[#2a2e36] bg-[#0f1318] p-2 font-mono text-[12px] text-white outline-none focus:border-sky-500"
        />
        <div className="mt-3 flex justify-end gap-2">
          <Button size="sm" onClick={onClose}>
            Cancel
          </Button>
          <Button size="sm" variant="primary" onClick={onPaste}>
            Paste into Windows Session
          </Button>
        </div>
      </div>
    </div>
  );
}
