import { describe, expect, it } from "vitest";
import { formatConnectedFor, initialWorkspace, workspaceReducer, type WorkspaceAction } from "../views/terminal/workspaceTabs";

const run = (actions: WorkspaceAction[]) => actions.reduce(workspaceReducer, initialWorkspace("u@srv"));

describe("workspace tabs", () => {
  it("starts with tab-1 and never loses its last tab", () => {
    const state = run([{ type: "close", id: "tab-1" }]);
    expect(state.tabs).toEqual([{ id: "tab-1", title: "u@srv" }]);
    expect(state.activeTabId).toBe("tab-1");
  });

  it("titles a new tab by the count of tabs, so a closed one's number comes back", () => {
    const state = run([
      { type: "add", now: 100, label: "u@srv" },
      { type: "add", now: 200, label: "u@srv" },
      { type: "close", id: "tab-100" },
      { type: "add", now: 300, label: "u@srv" },
    ]);
    expect(state.tabs.map((t) => t.title)).toEqual(["u@srv", "u@srv (3)", "u@srv (3)"]);
    expect(state.activeTabId).toBe("tab-300");
  });

  it("closing the active tab activates the last one, closing another keeps the selection", () => {
    const three = run([
      { type: "add", now: 100, label: "u" },
      { type: "add", now: 200, label: "u" },
      { type: "select", id: "tab-1" },
    ]);
    expect(workspaceReducer(three, { type: "close", id: "tab-100" }).activeTabId).toBe("tab-1");
    const onSecond = workspaceReducer(three, { type: "select", id: "tab-100" });
    expect(workspaceReducer(onSecond, { type: "close", id: "tab-100" }).activeTabId).toBe("tab-200");
  });

  it("gives two tabs added in the same millisecond different ids", () => {
    const state = run([
      { type: "add", now: 5, label: "u" },
      { type: "add", now: 5, label: "u" },
    ]);
    expect(new Set(state.tabs.map((t) => t.id)).size).toBe(3);
  });

  it.each([
    [[["horizontal", 1]], "horizontal", "tab-split-1"],
    [[["horizontal", 1], ["horizontal", 2]], "none", null],
    [[["horizontal", 1], ["vertical", 2]], "vertical", "tab-split-2"],
  ] as const)("split steps %j end in %s with %s", (steps, mode, id) => {
    const state = run(steps.map(([m, now]) => ({ type: "split", mode: m, now })));
    expect(state.splitMode).toBe(mode);
    expect(state.splitTabId).toBe(id);
  });

  it("keeps the split when tabs change", () => {
    const state = run([
      { type: "split", mode: "vertical", now: 9 },
      { type: "add", now: 10, label: "u" },
      { type: "select", id: "tab-1" },
    ]);
    expect(state.splitTabId).toBe("tab-split-9");
  });
});

describe("connected-for timer text", () => {
  it.each([
    [0, "0m 00s"],
    [9, "0m 09s"],
    [65, "1m 05s"],
    [3599, "59m 59s"],
    [3600, "1h 0m 0s"],
    [3725, "1h 2m 5s"],
    [90061, "25h 1m 1s"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(formatConnectedFor(seconds)).toBe(text);
  });
});
