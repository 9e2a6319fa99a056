import { Monitor, Moon, Search, Settings, Sun } from "lucide-react";
import type { ServerConfig } from "../lib/records";
import { mergeClasses } from "../lib/mergeClasses";
import { useThemeStore, type Theme } from "../lib/theme";
import { Wordmark } from "./Wordmark";
import { shortcutCaption } from "../lib/keyCaptions";

export interface TopBarProps {
  onOpenCommandPalette: () => void;
  onOpenSettings: () => void;
  activeServer: ServerConfig | null;
  onlineCount: number;
  totalCount: number;
}

const THEMES: ReadonlyArray<{ theme: Theme; title: string; Icon: typeof Sun }> = [
  { theme: "light", title: "Light theme", Icon: Sun },
  { theme: "dark", title: "Dark theme", Icon: Moon },
  { theme: "system", title: "System theme", Icon: Monitor },
];

export function TopBar({ onOpenCommandPalette, onOpenSettings, activeServer, onlineCount, totalCount }: TopBarProps) {
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  return (
    <header className="flex h-10 shrink-0 items-center justify-between gap-4 border-b border-border-subtle bg-sidebar px-3">
      <div className="flex min-w-0 flex-1 items-center gap-3">
        <Wordmark iconClass="h-4 w-4" className="text-app-title text-primary" slashClass="font-normal" />
        {activeServer && (
          <div className="hidden min-w-0 items-center gap-2 border-l border-border-strong pl-3 sm:flex">
            <span className="truncate text-body font-medium text-primary">{activeServer.name}</span>
            <span className="truncate font-mono text-[11px] text-muted">({activeServer.host})</span>
          </div>
        )}
      </div>
      <button
        type="button"
        onClick={onOpenCommandPalette}
        title={`Search or Jump (${shortcutCaption("K")})`}
        className="flex h-7 shrink-0 items-center gap-2 rounded border border-border-subtle bg-surface px-2.5 text-caption text-secondary transition-colors hover:border-border-strong hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
      >
        <Search className="h-3.5 w-3.5" aria-hidden="true" />
        <span className="hidden md:inline">Search servers, commands...</span>
        <kbd className="rounded border border-border-subtle bg-elevated px-1 font-mono text-[10px] leading-4 text-muted">
          {shortcutCaption("K")}
        </kbd>
      </button>
      <div className="flex flex-1 items-center justify-end gap-3">
        <span className="flex items-center gap-1.5 whitespace-nowrap text-caption tabular-nums text-secondary">
          <span className="h-2 w-2 rounded-full bg-status-ok" aria-hidden="true" />
          {`${onlineCount}/${totalCount} online`}
        </span>
        <div className="hidden items-center rounded border border-border-subtle bg-surface p-0.5 sm:flex">
          {THEMES.map(({ theme: value, title, Icon }) => (
            <button
              key={value}
              type="button"
              title={title}
              aria-label={title}
              aria-pressed={theme === value}
              onClick={() => setTheme(value)}
              className={mergeClasses(
                "flex h-6 w-6 items-center justify-center rounded text-muted transition-colors hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent",
                theme === value && "bg-elevated text-accent shadow-sm",
              )}
            >
              <Icon className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
          ))}
        </div>
        <button
          type="button"
          title="Settings"
          aria-label="Settings"
          onClick={onOpenSettings}
          className="flex h-7 w-7 items-center justify-center rounded text-secondary transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
        >
          <Settings className="h-4 w-4" aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
