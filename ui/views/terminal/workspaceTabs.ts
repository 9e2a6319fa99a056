// The workspace's tab list as a pure reducer, so its counting and closing rules can be checked
// on their own.
export interface TerminalTab {
  id: string;
  title: string;
}

export type SplitMode = "none" | "horizontal" | "vertical";

export interface WorkspaceState {
  tabs: TerminalTab[];
  activeTabId: string;
  splitMode: SplitMode;
  splitTabId: string | null;
}

export type WorkspaceAction =
  | { type: "select"; id: string }
  | { type: "add"; now: number; label: string }
  | { type: "close"; id: string }
  | { type: "split"; mode: Exclude<SplitMode, "none">; now: number };

export function initialWorkspace(label: string): WorkspaceState {
  return { tabs: [{ id: "tab-1", title: label }], activeTabId: "tab-1", splitMode: "none", splitTabId: null };
}

export function workspaceReducer(state: WorkspaceState, action: WorkspaceAction): WorkspaceState {
  switch (action.type) {
    case "select":
      return state.tabs.some((t) => t.id === action.id) ? { ...state, activeTabId: action.id } : state;
    case "add": {
      // Two adds within one millisecond must still give two ids.
      let id = `tab-${action.now}`;
      for (let n = action.now + 1; state.tabs.some((t) => t.id === id); n += 1) id = `tab-${n}`;
      const tab = { id, title: `${action.label} (${state.tabs.length + 1})` };
      return { ...state, tabs: [...state.tabs, tab], activeTabId: id };
    }
    case "close": {
      if (state.tabs.length <= 1 || !state.tabs.some((t) => t.id === action.id)) return state;
      const tabs = state.tabs.filter((t) => t.id !== action.id);
      const last = tabs[tabs.length - 1] as TerminalTab;
      const activeTabId = state.activeTabId === action.id ? last.id : state.activeTabId;
      return { ...state, tabs, activeTabId };
    }
    case "split":
      if (state.splitMode === action.mode) return { ...state, splitMode: "none", splitTabId: null };
      return { ...state, splitMode: action.mode, splitTabId: `tab-split-${action.now}` };
  }
}

export function formatConnectedFor(elapsedSeconds: number): string {
  const totalMinutes = Math.floor(elapsedSeconds / 60);
  const hours = Math.floor(totalMinutes / 60);
  const seconds = elapsedSeconds % 60;
  if (hours === 0) return `${totalMinutes}m ${String(seconds).padStart(2, "0")}s`;
  return `${hours}h ${totalMinutes % 60}m ${seconds}s`;
}
