import { Keyboard, Search, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { MODIFIER_KEY, shortcutCaption } from "../lib/keyCaptions";

export interface ShortcutsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export type ShortcutCategory = "global" | "tabs" | "terminal" | "monitoring";

export interface Shortcut {
  keys: readonly string[];
  description: string;
  category: ShortcutCategory;
}

export const CATEGORIES: ReadonlyArray<{ category: ShortcutCategory; heading: string }> = [
  { category: "global", heading: "Global Navigation" },
  { category: "tabs", heading: `Server Navigation (${shortcutCaption("1")}-${shortcutCaption("8")})` },
  { category: "terminal", heading: "Terminal Console" },
  { category: "monitoring", heading: "Monitoring & Logs" },
];

export const SHORTCUTS: readonly Shortcut[] = [
  { keys: [MODIFIER_KEY, "K"], description: "Open Global Command Palette", category: "global" },
  { keys: ["?"], description: "Show Keyboard Shortcuts Cheat Sheet", category: "global" },
  { keys: [MODIFIER_KEY, ","], description: "Open App Settings", category: "global" },
  { keys: [MODIFIER_KEY, "N"], description: "Add New Server Wizard", category: "global" },
  { keys: ["Esc"], description: "Close Active Modal / Back to Fleet", category: "global" },
  { keys: [MODIFIER_KEY, "1"], description: "Switch to Server Overview", category: "tabs" },
  { keys: [MODIFIER_KEY, "2"], description: "Switch to Live Monitoring", category: "tabs" },
  { keys: [MODIFIER_KEY, "3"], description: "Switch to Process Manager", category: "tabs" },
  { keys: [MODIFIER_KEY, "4"], description: "Switch to Server Logs", category: "tabs" },
  { keys: [MODIFIER_KEY, "5"], description: "Switch to Security Audit", category: "tabs" },
  { keys: [MODIFIER_KEY, "6"], description: "Switch to Access History", category: "tabs" },
  { keys: [MODIFIER_KEY, "7"], description: "Switch to Interactive Console", category: "tabs" },
  { keys: [MODIFIER_KEY, "8"], description: "Switch to Server Details", category: "tabs" },
  { keys: [MODIFIER_KEY, "T"], description: "Create New Terminal Session Tab", category: "terminal" },
  { keys: [MODIFIER_KEY, "W"], description: "Close Active Terminal Tab", category: "terminal" },
  { keys: [MODIFIER_KEY, "\\"], description: "Split Terminal Vertically", category: "terminal" },
  { keys: [MODIFIER_KEY, "-"], description: "Split Terminal Horizontally", category: "terminal" },
  { keys: [MODIFIER_KEY, "K"], description: "Clear Terminal Screen Buffer", category: "terminal" },
  { keys: ["Space"], description: "Pause / Resume Live Streaming", category: "monitoring" },
  { keys: [MODIFIER_KEY, "F"], description: "Focus Search / Filter Input", category: "monitoring" },
  { keys: ["R"], description: "Trigger Manual Telemetry Refresh", category: "monitoring" },
];

export function filterShortcuts(filter: string): Shortcut[] {
  const f = filter.toLowerCase();
  return SHORTCUTS.filter(
    (s) => s.description.toLowerCase().includes(f) || s.keys.some((k) => k.toLowerCase().includes(f)),
  );
}

function KeyCap({ children }: { children: string }) {
  return (
    <kbd className="inline-flex min-w-[1.25rem] items-center justify-center rounded border border-border-subtle bg-surface px-1 font-mono text-[11px] font-semibold leading-5 text-primary">
      {children}
    </kbd>
  );
}

// The cheat sheet. Escape is the root's: this dialog has no key handling of its own.
export function ShortcutsDialog({ open, onOpenChange }: ShortcutsDialogProps) {
  const [filter, setFilter] = useState("");
  if (!open) return null;
  return <ShortcutsPanel filter={filter} onFilter={setFilter} onClose={() => onOpenChange(false)} />;
}

function ShortcutsPanel({ filter, onFilter, onClose }: { filter: string; onFilter: (f: string) => void; onClose: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const visible = filterShortcuts(filter);
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="Keyboard Shortcuts Cheat Sheet"
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/60 p-4 backdrop-blur-[4px]"
    >
      <div className="flex max-h-[85vh] w-full max-w-[42rem] flex-col overflow-hidden rounded-lg border border-border-strong bg-surface shadow-lg">
        <div className="flex items-center justify-between gap-3 border-b border-border-subtle bg-elevated px-5 py-3">
          <div className="flex items-center gap-3">
            <span className="flex h-8 w-8 items-center justify-center rounded border border-border-subtle bg-surface">
              <Keyboard className="h-4 w-4 text-accent" aria-hidden="true" />
            </span>
            <div>
              <h2 className="text-section-title text-primary">Keyboard Shortcuts</h2>
              <p className="text-caption text-secondary">Quick navigation and control shortcuts</p>
            </div>
          </div>
          <button
            type="button"
            aria-label="Close dialog"
            onClick={onClose}
            className="flex h-7 w-7 items-center justify-center rounded text-muted hover:bg-surface hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
          >
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
        <div className="border-b border-border-subtle px-5 py-3">
          <div className="relative">
            <Search className="pointer-events-none absolute left-2.5 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-muted" aria-hidden="true" />
            <input
              ref={input}
              value={filter}
              onChange={(e) => onFilter(e.target.value)}
              placeholder="Search shortcuts..."
              aria-label="Search shortcuts..."
              className="h-8 w-full rounded border border-border-subtle bg-app pl-8 pr-2 text-caption text-primary placeholder:text-muted focus:border-accent focus:outline-none"
            />
          </div>
        </div>
        <div className="flex-1 overflow-y-auto p-6">
          {visible.length === 0 ? (
            <p className="py-6 text-center text-caption text-muted">{`No shortcuts matching "${filter}"`}</p>
          ) : (
            <div className="flex flex-col gap-6">
              {CATEGORIES.map(({ category, heading }) => {
                const rows = visible.filter((s) => s.category === category);
                if (rows.length === 0) return null;
                return (
                  <section key={category} aria-label={heading}>
                    <h3 className="mb-2 text-[11px] font-semibold uppercase tracking-wider text-muted">{heading}</h3>
                    <ul className="grid grid-cols-1 gap-2 sm:grid-cols-2">
                      {rows.map((s) => (
                        <li
                          key={`${s.category}-${s.description}`}
                          className="flex items-center justify-between gap-3 rounded border border-border-subtle bg-elevated px-3 py-2"
                        >
                          <span className="truncate text-caption text-secondary">{s.description}</span>
                          <span className="flex shrink-0 gap-1">
                            {s.keys.map((k) => (
                              <KeyCap key={k}>{k}</KeyCap>
                            ))}
                          </span>
                        </li>
                      ))}
                    </ul>
                  </section>
                );
              })}
            </div>
          )}
        </div>
        <div className="flex items-center justify-between gap-3 border-t border-border-subtle bg-elevated px-5 py-2.5 text-caption text-muted">
          <span className="flex items-center gap-1.5">
            Tip: Press <KeyCap>?</KeyCap> anywhere to open this dialog
          </span>
          <span className="flex items-center gap-1.5">
            Press <KeyCap>Esc</KeyCap> to close
          </span>
        </div>
      </div>
    </div>
  );
}
