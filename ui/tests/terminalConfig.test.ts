import { describe, expect, it } from "vitest";
import { DEFAULT_APP_SETTINGS } from "../lib/records";
import {
  bannerLines,
  cursorKeySequence,
  initialFontSize,
  scrollbackLines,
  startFailureText,
  terminalFontFamily,
  zoomedFontSize,
} from "../views/terminal/terminalConfig";

const stripSgr = (s: string) => s.replace(/\x1b\[[0-9;]*m/g, "");
const TAIL = '"JetBrains Mono", Consolas, "Cascadia Code"';

describe("terminal font family", () => {
  it.each([
    ["JetBrains Mono", '"JetBrains Mono", "JetBrains Mono"'],
    ["Fira Code", '"Fira Code", "JetBrains Mono"'],
    ['  "Fira Code"  ', '"Fira Code", "JetBrains Mono"'],
    ["'Fira Code'", '"Fira Code", "JetBrains Mono"'],
    [`"'Fira Code'"`, '"Fira Code", "JetBrains Mono"'],
    ["Fira 'Retina' Code", `"Fira 'Retina' Code", "JetBrains Mono"`],
    ["", '"JetBrains Mono", "JetBrains Mono"'],
    ["   ", '"JetBrains Mono", "JetBrains Mono"'],
  ])("%j gives a list starting %s", (preference, start) => {
    const family = terminalFontFamily(preference);
    expect(family.startsWith(start)).toBe(true);
    expect(family.endsWith('"Courier New", monospace')).toBe(true);
    expect(family).toContain(TAIL);
  });

  it("falls back when the field is absent", () => {
    expect(terminalFontFamily(undefined).startsWith('"JetBrains Mono", "JetBrains Mono"')).toBe(true);
  });
});

describe("settings the pane reads", () => {
  it.each([
    [0, 13],
    [16, 16],
    [40, 40],
  ])("font size %i starts at %i", (size, expected) => {
    expect(initialFontSize({ ...DEFAULT_APP_SETTINGS, terminal_font_size: size })).toBe(expected);
  });

  it("scrollback 0 falls back to 10000 lines", () => {
    expect(scrollbackLines({ ...DEFAULT_APP_SETTINGS, terminal_scrollback: 0 })).toBe(10000);
    expect(scrollbackLines({ ...DEFAULT_APP_SETTINGS, terminal_scrollback: 500 })).toBe(500);
  });

  it.each([
    [13, 1, 14],
    [13, -1, 12],
    [24, 1, 24],
    [9, -1, 9],
    [40, 1, 24],
    [40, -1, 24],
    [5, 1, 9],
  ] as const)("zoom from %i by %i gives %i", (from, step, to) => {
    expect(zoomedFontSize(from, step)).toBe(to);
  });
});

describe("banner", () => {
  it("frames a 60-column text and names the target", () => {
    const lines = bannerLines({ username: "deploy", host: "10.0.0.5", port: 2222 }).map(stripSgr);
    expect(lines[0]).toBe(`┌${"─".repeat(60)}┐`);
    expect(lines[1]).toHaveLength(62);
    expect(lines[1]).toBe(`│ Veltor Console — Ultra-Fast Linux PTY Terminal${" ".repeat(13)}│`);
    expect(lines[2]).toBe("│ Target: deploy@10.0.0.5:2222");
    expect(lines[3]).toBe(`└${"─".repeat(60)}┘\r\n`);
  });

  it.each([
    ["root", "\x1b[1;31mroot"],
    ["rooted", "\x1b[1;32mrooted"],
    ["admin", "\x1b[1;32madmin"],
  ])("draws the user %s in its colour", (username, coloured) => {
    expect(bannerLines({ username, host: "h", port: 22 })[2]).toContain(coloured);
  });
});

describe("start failure text", () => {
  it.each([
    ["Server not found", "Server not found"],
    [new Error("boom"), "boom"],
    [{ message: "from object" }, "from object"],
    [{ code: 7 }, '{"code":7}'],
    [null, "null"],
  ])("%j reads %j", (error, text) => {
    expect(startFailureText(error)).toBe(text);
  });
});

describe("cursor keys", () => {
  it.each([
    ["left", false, "\x1b[D"],
    ["right", false, "\x1b[C"],
    ["left", true, "\x1bOD"],
    ["right", true, "\x1bOC"],
  ] as const)("%s with application mode %s sends %j", (direction, app, sequence) => {
    expect(cursorKeySequence(direction, app)).toBe(sequence);
  });
});
