import { describe, expect, it } from "vitest";
import { DEFAULT_APP_SETTINGS } from "../lib/records";
import {
  bannerLines,
  cursorKeySequence,
  printable,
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
    [40, 24],
    [100000, 24],
    [3, 9],
  ])("font size %i starts at %i", (size, expected) => {
    expect(initialFontSize({ ...DEFAULT_APP_SETTINGS, terminal_font_size: size })).toBe(expected);
  });

  it("scrollback 0 falls back to 10000 lines, and no more than 100000 are kept", () => {
    expect(scrollbackLines({ ...DEFAULT_APP_SETTINGS, terminal_scrollback: 0 })).toBe(10000);
    expect(scrollbackLines({ ...DEFAULT_APP_SETTINGS, terminal_scrollback: 500 })).toBe(500);
    expect(scrollbackLines({ ...DEFAULT_APP_SETTINGS, terminal_scrollback: 4294967295 })).toBe(100000);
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

describe("record text in the banner", () => {
  it.each([
    ["plain", "web-01.example", "web-01.example"],
    ["colour", "\x1b[31mred\x1b[0m", "red"],
    ["clear screen and home", "a\x1b[2J\x1b[Hb", "ab"],
    ["private mode", "\x1b[?1049hx", "x"],
    ["OSC 8 link ended by ST", "\x1b]8;;https://evil.example\x1b\\click\x1b]8;;\x1b\\", "click"],
    ["OSC title ended by BEL", "\x1b]0;pwned\x07host", "host"],
    ["unterminated OSC", "host\x1b]8;;https://evil.example", "host"],
    ["DCS string", "\x1bPq#0;2;0;0;0\x1b\\h", "h"],
    ["two-byte escape", "\x1bcreset\x1b7x", "resetx"],
    ["lone ESC at the end", "h\x1b", "h"],
    ["C0 controls", "a\rb\nc\bd\x07e", "a\ufffdb\ufffdc\ufffdd\ufffde"],
    ["DEL and C1 (8-bit CSI, OSC)", "a\x7fb\x9b2Jc\x9d8;;u\x9c", "a\ufffdb\ufffd2Jc\ufffd8;;u\ufffd"],
    ["non-ASCII text stays", "сервер-東京 😀", "сервер-東京 😀"],
  ])("%s", (_name, input, expected) => {
    expect(printable(input)).toBe(expected);
  });

  it("draws a crafted user and host as text: no escape but the banner's own colours", () => {
    const line = bannerLines({ username: "ops\x1b[2J", host: "h\x1b]8;;https://evil.example\x07x\x1b]8;;\x07", port: 22 })[2]!;
    const own = line.replace(/\x1b\[[0-9;]*m/g, "");
    expect(own).toBe("│ Target: ops@hx:22");
    expect(own).not.toMatch(/[\x00-\x1f\x7f-\x9f]/);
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
