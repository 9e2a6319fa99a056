import { describe, expect, it } from "vitest";
import { mergeClasses } from "../lib/mergeClasses";

describe("mergeClasses", () => {
  it.each([
    [["px-2", "text-sm", false, "text-caption"], "px-2 text-caption"],
    [["bg-surface", "bg-elevated"], "bg-elevated"],
    [["text-sm", "text-body"], "text-body"],
    [["text-primary", "text-muted"], "text-muted"],
    [["text-body", "text-muted"], "text-body text-muted"],
    [["text-page-title", "text-status-crit"], "text-page-title text-status-crit"],
    [["text-status-ok", "text-status-warn"], "text-status-warn"],
    [["bg-app", "bg-status-idle"], "bg-status-idle"],
    [["bg-accent", "bg-accent-hover"], "bg-accent-hover"],
    [["text-metadata", "text-caption", "text-accent"], "text-caption text-accent"],
    [["text-muted", "text-red-500"], "text-red-500"],
    [["p-2", "p-4", "rounded", "rounded-lg"], "p-4 rounded-lg"],
  ] as const)("%j -> %s", (input, expected) => {
    expect(mergeClasses(...input)).toBe(expected);
  });

  it("takes lists and objects like clsx and drops empty values", () => {
    expect(mergeClasses(["a", ["b"]], { c: true, d: false }, null, undefined, "", 0)).toBe("a b c");
  });
});
