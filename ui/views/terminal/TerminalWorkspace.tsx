import { useReducer, useRef, useState } from "react";
import type { AppSettings, ServerConfig } from "../../lib/records";
import { mergeClasses } from "../../lib/mergeClasses";
import { TerminalPane, type TerminalPaneHandle } from "./TerminalPane";
import { TerminalSearchBar } from "./TerminalSearchBar";
import { TerminalSessionBar } from "./TerminalSessionBar";
import { initialWorkspace, workspaceReducer } from "./workspaceTabs";

export interface TerminalWorkspaceProps {
  server: ServerConfig;
  settings: AppSettings;
  onDisconnect: () => void;
}

export function TerminalWorkspace({ server, settings, onDisconnect }: TerminalWorkspaceProps) {
  const label = `${server.username}@${server.name}`;
  const [state, dispatch] = useReducer(workspaceReducer, label, initialWorkspace);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState("");
  const mainPane = useRef<TerminalPaneHandle>(null);
  const splitPane = useRef<TerminalPaneHandle>(null);
  // The session bar's clear acts on the pane the user worked in last.
  const lastFocused = useRef<"main" | "split">("main");

  const clearActive = () => {
    const pane = lastFocused.current === "split" && splitPane.current ? splitPane.current : mainPane.current;
    pane?.clear();
  };

  const split = state.splitMode !== "none" && state.splitTabId !== null;

  // The workspace is drawn on fixed dark colours in both themes, so its text and icons take the
  // dark set of the theme tokens whatever the page's theme is.
  return (
    <div className="dark flex h-full min-h-0 w-full min-w-0 flex-col bg-[#16181b]" data-testid="terminal-workspace">
      <TerminalSessionBar
        server={server}
        tabs={state.tabs}
        activeTabId={state.activeTabId}
        onSelectTab={(id) => dispatch({ type: "select", id })}
        onAddTab={() => dispatch({ type: "add", now: Date.now(), label })}
        onCloseTab={(id) => dispatch({ type: "close", id })}
        onSplitHorizontal={() => dispatch({ type: "split", mode: "horizontal", now: Date.now() })}
        onSplitVertical={() => dispatch({ type: "split", mode: "vertical", now: Date.now() })}
        onToggleSearch={() => setSearchOpen((open) => !open)}
        onClear={clearActive}
        onDisconnect={onDisconnect}
      />
      {searchOpen && (
        <TerminalSearchBar
          value={searchText}
          onChange={setSearchText}
          onClose={() => {
            setSearchOpen(false);
            setSearchText("");
          }}
        />
      )}
      <div className={mergeClasses("flex min-h-0 flex-1", state.splitMode === "horizontal" ? "flex-col" : "flex-row")}>
        <div className="min-h-0 min-w-0 flex-1" onFocusCapture={() => (lastFocused.current = "main")}>
          <TerminalPane
            key={state.activeTabId}
            ref={mainPane}
            tabId={state.activeTabId}
            server={server}
            settings={settings}
            searchQuery={searchText}
            isActive
          />
        </div>
        {split && (
          <div
            className={mergeClasses(
              "min-h-0 min-w-0 flex-1 border-[#2a2e34]",
              state.splitMode === "horizontal" ? "border-t" : "border-l",
            )}
            onFocusCapture={() => (lastFocused.current = "split")}
          >
            <TerminalPane
              key={state.splitTabId}
              ref={splitPane}
              tabId={state.splitTabId as string}
              server={server}
              settings={settings}
              searchQuery={searchText}
              isActive
            />
          </div>
        )}
      </div>
    </div>
  );
}
