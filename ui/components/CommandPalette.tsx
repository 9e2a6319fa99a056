import * as Dialog from "@radix-ui/react-dialog";
import { LayoutDashboard, Monitor, Moon, Search, Server, Settings, Sun, Terminal, X } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import type { ServerConfig } from "../lib/records";
import { mergeClasses } from "../lib/mergeClasses";
import { useThemeStore } from "../lib/theme";
import { useWindowedRows } from "../lib/windowedRows";

export interface CommandPaletteProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  servers: ServerConfig[];
  onSelectServer: (server: ServerConfig) => void;
  onOpenTerminal: () => void;
  onOpenDashboard: () => void;
  onOpenSettings: () => void;
}

// Plain substring match on name or host, ignoring case; the list's order is kept, nothing ranked.
export function matchServers(servers: readonly ServerConfig[], query: string): ServerConfig[] {
  const q = query.toLowerCase();
  if (q === "") return servers.slice();
  return servers.filter((s) => s.name.toLowerCase().includes(q) || s.host.toLowerCase().includes(q));
}

function Group({ heading, children }: { heading: string; children: ReactNode }) {
  return (
    <div role="group" aria-label={heading} className="flex flex-col gap-0.5">
      <p className="px-2 pb-1 text-[11px] font-semibold uppercase tracking-wider text-muted">{heading}</p>
      {children}
    </div>
  );
}

function Row({
  icon,
  label,
  extra,
  onChoose,
  className,
}: {
  icon: ReactNode;
  label: ReactNode;
  extra?: ReactNode;
  onChoose: () => void;
  className?: string;
}) {
  return (
    <button
      type="button"
      onClick={onChoose}
      className={mergeClasses(
        "group flex w-full items-center gap-2.5 rounded px-2 py-1.5 text-left text-body text-primary transition-colors hover:bg-elevated focus-visible:bg-elevated focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent",
        className,
      )}
    >
      {icon}
      {label}
      {extra}
    </button>
  );
}

const serverIcon = "h-4 w-4 shrink-0 text-secondary group-hover:text-accent";

// Server rows have one height, so only those in view need to exist.
const SERVER_ROW = 32;

const ServerRow = memo(function ServerRow({ server, onChoose }: { server: ServerConfig; onChoose: (server: ServerConfig) => void }) {
  return (
    <Row
      className="h-8 py-0"
      icon={<Server className={serverIcon} aria-hidden="true" />}
      label={
        <span className="flex min-w-0 flex-1 items-baseline gap-2">
          <span className="truncate font-medium">{server.name}</span>
          <span className="truncate font-mono text-caption text-muted">{server.host}</span>
        </span>
      }
      extra={<span className="shrink-0 text-caption text-muted">Jump to</span>}
      onChoose={() => onChoose(server)}
    />
  );
});

// The matching servers, of which only those in view are drawn: the query may match hundreds.
function ServerRows({
  matches,
  scroller,
  onChoose,
}: {
  matches: readonly ServerConfig[];
  scroller: RefObject<HTMLDivElement | null>;
  onChoose: (server: ServerConfig) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const rows = useWindowedRows({
    count: matches.length,
    scroller,
    list,
    rowHeight: SERVER_ROW,
    gap: 2,
    overscan: 8,
    getItemKey: useCallback((i: number) => matches[i]!.id, [matches]),
  });
  return (
    <div ref={list} style={{ paddingTop: rows.before, paddingBottom: rows.after }} className="flex flex-col gap-0.5">
      {rows.items.map(({ index }) => (
        <ServerRow key={matches[index]!.id} server={matches[index]!} onChoose={onChoose} />
      ))}
    </div>
  );
}

export function CommandPalette({
  open,
  onOpenChange,
  servers,
  onSelectServer,
  onOpenTerminal,
  onOpenDashboard,
  onOpenSettings,
}: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const setTheme = useThemeStore((s) => s.setTheme);
  const input = useRef<HTMLInputElement>(null);
  // The results box mounts with the dialog, after the rows inside it: held as state so that the
  // rows hear of it.
  const [resultsBox, setResultsBox] = useState<HTMLDivElement | null>(null);
  const results = useMemo(() => ({ current: resultsBox }), [resultsBox]);
  const state = useRef({ open, onOpenChange });
  state.current = { open, onOpenChange };

  // Mounted for the whole run, so the keys work from anywhere, text fields included.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { open: isOpen, onOpenChange: change } = state.current;
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "k") {
        event.preventDefault();
        change(!isOpen);
      } else if (event.key === "Escape" && isOpen) {
        change(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const matches = useMemo(() => matchServers(servers, query), [servers, query]);
  const choose = (action: () => void) => () => {
    action();
    onOpenChange(false);
  };
  const icon = serverIcon;
  const latest = useRef({ onSelectServer, onOpenChange });
  latest.current = { onSelectServer, onOpenChange };
  // One handler for the palette's life, so that a server row redraws only when its server changes.
  const chooseServer = useRef((server: ServerConfig) => {
    latest.current.onSelectServer(server);
    latest.current.onOpenChange(false);
  }).current;

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content
          aria-describedby={undefined}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            input.current?.focus();
          }}
          className="fixed left-1/2 top-[20%] z-50 w-[calc(100vw-2rem)] max-w-[32rem] -translate-x-1/2 overflow-hidden rounded-md border border-border-strong bg-surface shadow-lg focus:outline-none"
        >
          <Dialog.Title className="sr-only">Command Palette</Dialog.Title>
          <div className="flex items-center gap-2 border-b border-border-subtle px-3">
            <Search className="h-4 w-4 shrink-0 text-muted" aria-hidden="true" />
            <input
              ref={input}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                // Enter in the search field jumps to the first matching server, as the footer's
                // hint promises; the rows themselves stay plain buttons.
                const first = matches[0];
                if (e.key === "Enter" && first && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  choose(() => onSelectServer(first))();
                }
              }}
              placeholder="Type a command or search servers..."
              aria-label="Type a command or search servers..."
              className="h-11 min-w-0 flex-1 bg-transparent text-body text-primary placeholder:text-muted focus:outline-none"
            />
            <Dialog.Close
              title="Close (Esc)"
              aria-label="Close (Esc)"
              className="flex h-6 w-6 items-center justify-center rounded text-muted hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
            >
              <X className="h-4 w-4" aria-hidden="true" />
            </Dialog.Close>
          </div>
          <div ref={setResultsBox} className="flex max-h-[18rem] flex-col gap-3 overflow-y-auto p-2">
            {matches.length > 0 && (
              <Group heading="Servers">
                <ServerRows matches={matches} scroller={results} onChoose={chooseServer} />
              </Group>
            )}
            <Group heading="Navigation">
              <Row icon={<LayoutDashboard className={icon} aria-hidden="true" />} label="Go to Dashboard" onChoose={choose(onOpenDashboard)} />
              <Row icon={<Terminal className={icon} aria-hidden="true" />} label="Open Terminal" onChoose={choose(() => onOpenTerminal())} />
              <Row icon={<Settings className={icon} aria-hidden="true" />} label="Open Settings" onChoose={choose(onOpenSettings)} />
            </Group>
            <Group heading="Theme">
              <Row icon={<Moon className={icon} aria-hidden="true" />} label="Switch to Dark Theme" onChoose={choose(() => setTheme("dark"))} />
              <Row icon={<Sun className={icon} aria-hidden="true" />} label="Switch to Light Theme" onChoose={choose(() => setTheme("light"))} />
              <Row icon={<Monitor className={icon} aria-hidden="true" />} label="Switch to System Theme" onChoose={choose(() => setTheme("system"))} />
            </Group>
          </div>
          <div className="flex items-center justify-between border-t border-border-subtle bg-sidebar px-3 py-2 text-[11px] text-muted">
            <span>Navigation: ↑ ↓ · Select: ↵</span>
            <span>Tamsolv v0.1.0</span>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
