import { describe, expect, it } from "vitest";
import { storableNumber } from "../views/SettingsView";

describe("settings number fields", () => {
  it.each([
    ["terminal_font_size", "13", 13],
    ["terminal_font_size", "9", 9],
    ["terminal_font_size", "24", 24],
    ["terminal_font_size", "0", 0],
    ["terminal_font_size", "", 0], // an emptied field stores 0, which the terminal reads as its default
    ["terminal_font_size", "8", null],
    ["terminal_font_size", "25", null],
    ["terminal_font_size", "100000", null],
    ["terminal_font_size", "12.5", null],
    ["terminal_scrollback", "1e3", 1000],
    ["terminal_scrollback", "100000", 100000],
    ["terminal_scrollback", "1", 1],
    ["terminal_scrollback", "0", 0],
    ["terminal_scrollback", "100001", null],
    ["terminal_scrollback", "4294967295", null],
    ["terminal_scrollback", "-5", null],
    ["terminal_scrollback", "-0.5", null],
  ] as const)("%s %j stores %j", (key, text, value) => {
    expect(storableNumber(key, text)).toBe(value);
  });
});
