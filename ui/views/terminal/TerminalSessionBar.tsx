import { useEffect, useState } from "react";
import { Eraser, Globe, Plus, PowerOff, Search, SquareSplitHorizontal, SquareSplitVertical, Terminal, X } from "lucide-react";
import { mergeClasses } from "../../lib/mergeClasses";
import type { ServerConfig } from "../../lib/records";
import { ToolbarButton } from "./ToolbarButton";
import { formatConnectedFor, type TerminalTab } from "./workspaceTabs";
import { shortcutCaption } from "../../lib/keyCaptions";

export interface TerminalSessionBarProps {
  server: ServerConfig;
  tabs: TerminalTab[];
  activeTabId: string;
  onSelectTab: (tabId: string) => void;
  onAddTab: () => void;
  onCloseTab: (tabId: string) => void;
  onSplitHorizontal: () => void;
  onSplitVertical: () => void;
  onToggleSearch: () => void;
  onClear: () => void;
  onDisconnect: () => void;
}

export function TerminalSessionBar(props: TerminalSessionBarProps) {
  const { server, tabs, activeTabId } = props;
  const [elapsed, setElapsed] = useState(0);

  useEffect(() => {
    const timer = window.setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => window.clearInterval(timer);
  }, []);

  return (
    <div className="shrink-0 select-none border-b border-[#2a2e34] bg-[#131518]">
      <div className="flex h-8 items-center justify-between gap-3 border-b border-[#2a2e34] px-3 text-[11px]">
        <div className="flex min-w-0 items-center gap-2.5 overflow-hidden">
          <span className="h-2 w-2 shrink-0 rounded-full bg-status-ok" aria-hidden="true" />
          <span className="truncate font-semibold text-primary">{server.name}</span>
          <span className="truncate font-mono text-secondary">
            {server.username}@{server.host}
          </span>
          <span className="shrink-0 border-l border-border-strong pl-2.5 font-mono tabular-nums text-muted" data-testid="connected-for">
            Connected for {formatConnectedFor(elapsed)}
          </span>
          <span className="inline-flex shrink-0 items-center gap-1 rounded border border-status-ok/30 px-1.5 py-px font-mono text-[10px] text-status-ok">
            <Globe className="h-3 w-3" aria-hidden="true" />
            Internet: 48 ms
          </span>
        </div>
        <div className="flex shrink-0 items-center gap-0.5">
          <ToolbarButton iconOnly title={`Search in scrollback (${shortcutCaption("F")})`} className="text-secondary hover:bg-[#1d2024]" onClick={props.onToggleSearch}>
            <Search className="h-3.5 w-3.5" aria-hidden="true" />
          </ToolbarButton>
          <ToolbarButton iconOnly title="Split horizontally" className="text-secondary hover:bg-[#1d2024]" onClick={props.onSplitHorizontal}>
            <SquareSplitHorizontal className="h-3.5 w-3.5" aria-hidden="true" />
          </ToolbarButton>
          <ToolbarButton iconOnly title="Split vertically" className="text-secondary hover:bg-[#1d2024]" onClick={props.onSplitVertical}>
            <SquareSplitVertical className="h-3.5 w-3.5" aria-hidden="true" />
          </ToolbarButton>
          <ToolbarButton iconOnly title={`Clear terminal screen (${shortcutCaption("K")})`} className="text-secondary hover:bg-[#1d2024]" onClick={props.onClear}>
            <Eraser className="h-3.5 w-3.5" aria-hidden="true" />
          </ToolbarButton>
          <ToolbarButton iconOnly title="Disconnect session" className="ml-2 text-status-crit hover:bg-[#1d2024] hover:text-status-crit" onClick={props.onDisconnect}>
            <PowerOff className="h-3.5 w-3.5" aria-hidden="true" />
          </ToolbarButton>
        </div>
      </div>
      <div className="flex items-end gap-0.5 overflow-x-auto overflow-y-hidden px-2 pt-1.5" role="tablist" aria-label="Terminal tabs">
        {tabs.map((tab) => {
          const active = tab.id === activeTabId;
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={active}
              tabIndex={0}
              title={tab.title}
              onClick={() => props.onSelectTab(tab.id)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  props.onSelectTab(tab.id);
                }
              }}
              className={mergeClasses(
                "group -mb-px flex h-7 min-w-0 max-w-[20rem] shrink-0 cursor-pointer items-center gap-1.5 rounded-t border-x border-t border-[#2a2e34] px-2.5 text-[12px]",
                active ? "bg-[#16181b] text-primary" : "border-b bg-[#131518] text-secondary hover:bg-[#1d2024] hover:text-primary",
              )}
            >
              <Terminal className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
              <span className="truncate">{tab.title}</span>
              {tabs.length > 1 && (
                <button
                  type="button"
                  title={`Close tab (${shortcutCaption("W")})`}
                  aria-label={`Close tab ${tab.title}`}
                  className="ml-0.5 inline-flex h-4 w-4 shrink-0 items-center justify-center rounded text-muted hover:bg-white/10 hover:text-primary"
                  onClick={(e) => {
                    e.stopPropagation();
                    props.onCloseTab(tab.id);
                  }}
                >
                  <X className="h-3 w-3" aria-hidden="true" />
                </button>
              )}
            </div>
          );
        })}
        <button
          type="button"
          title={`New tab (${shortcutCaption("T")})`}
          aria-label="New tab"
          onClick={props.onAddTab}
          className="mb-0.5 ml-1 inline-flex h-6 w-6 shrink-0 items-center justify-center rounded text-secondary hover:bg-[#1d2024] hover:text-primary"
        >
          <Plus className="h-3.5 w-3.5" aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
