import { describe, expect, it } from "vitest";
import { storableNumber } from "../views/SettingsView";

describe("settings number fields", () => {
  it.each([
    ["13", 13],
    ["0", 0],
    ["", 0], // an emptied field stores 0, which the terminal reads as its default
    ["4294967295", 4294967295],
    ["1e3", 1000],
    ["-5", null],
    ["-0.5", null],
    ["12.5", null],
    ["4294967296", null],
    ["1e12", null],
  ])("%j stores %j", (text, value) => {
    expect(storableNumber(text)).toBe(value);
  });
});
