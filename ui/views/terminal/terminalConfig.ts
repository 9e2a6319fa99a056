import type { ITerminalOptions, ITheme } from "@xterm/xterm";
import type { AppSettings, ServerConfig } from "../../lib/records";

export const DEFAULT_FONT_SIZE = 13;
export const DEFAULT_SCROLLBACK = 10000;
export const MIN_FONT_SIZE = 9;
export const MAX_FONT_SIZE = 24;
export const MAX_SCROLLBACK = 100000;

const FALLBACK_FAMILIES =
  '"JetBrains Mono", Consolas, "Cascadia Code", "Cascadia Mono", "Segoe UI Mono", "Liberation Mono", "SF Mono", Menlo, Monaco, "Noto Sans Mono CJK SC", "Noto Color Emoji", "Courier New", monospace';

export const HOST_FONT_STACK = FALLBACK_FAMILIES;

// The preference may arrive quoted ('"Fira Code"' or "'Fira Code'"); only the outer runs of quote
// characters go, so a name with quotes inside stays as written.
export function terminalFontFamily(preference: string | null | undefined): string {
  const trimmed = (preference ?? "").trim();
  const bare = trimmed.replace(/^["']+/, "").replace(/["']+$/, "");
  const first = trimmed === "" ? "JetBrains Mono" : bare;
  return `"${first}", ${FALLBACK_FAMILIES}`;
}

// The backend keeps both in range; these hold the pane to what it can draw whatever arrives (a
// font of 100000 px hangs the renderer).
export function initialFontSize(settings: AppSettings): number {
  const size = settings.terminal_font_size;
  return size > 0 ? Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size)) : DEFAULT_FONT_SIZE;
}

export function scrollbackLines(settings: AppSettings): number {
  const lines = settings.terminal_scrollback;
  return lines > 0 ? Math.min(MAX_SCROLLBACK, lines) : DEFAULT_SCROLLBACK;
}

// A press at a bound answers the same size, which the pane takes as "nothing to do".
export function zoomedFontSize(current: number, step: -1 | 1): number {
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, current + step));
}

export const TERMINAL_THEME: ITheme = {
  background: "#0f172a",
  foreground: "#f8fafc",
  cursor: "#38bdf8",
  cursorAccent: "#0f172a",
  selectionBackground: "rgba(56, 189, 248, 0.35)",
  black: "#1e293b",
  red: "#f43f5e",
  green: "#22c55e",
  yellow: "#f59e0b",
  blue: "#38bdf8",
  magenta: "#c084fc",
  cyan: "#06b6d4",
  white: "#f8fafc",
  brightBlack: "#64748b",
  brightRed: "#fb7185",
  brightGreen: "#4ade80",
  brightYellow: "#fbbf24",
  brightBlue: "#60a5fa",
  brightMagenta: "#e879f9",
  brightCyan: "#22d3ee",
  brightWhite: "#ffffff",
};

export function terminalOptions(fontSize: number, fontPreference: string, scrollback: number): ITerminalOptions {
  return {
    cursorBlink: true,
    cursorStyle: "block",
    cursorInactiveStyle: "block",
    cursorWidth: 2,
    fontFamily: terminalFontFamily(fontPreference),
    fontSize,
    letterSpacing: 0,
    lineHeight: 1.2,
    fontWeight: "400",
    fontWeightBold: "700",
    scrollback,
    allowTransparency: false,
    smoothScrollDuration: 0,
    fastScrollSensitivity: 5,
    scrollSensitivity: 2,
    windowsMode: false,
    theme: TERMINAL_THEME,
  };
}

export const SHOW_CURSOR = "\x1b[?25h";
const RESET = "\x1b[0m";
const FRAME = "\x1b[1;36m";
const RULE = "─".repeat(60);

// Escape sequences (CSI, OSC/DCS/APC/PM/SOS strings, and two-byte ones), then any control
// character left (C0, DEL, C1).
const ESCAPE_SEQUENCE =
  /\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]?|\x1b[\]PX^_][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[\x20-\x2f]*[\x30-\x7e]?/g;
const CONTROL = /[\x00-\x1f\x7f-\x9f]/g;

// Text of a saved record as the terminal may draw it: nothing in it can move the cursor, change
// colours, print a link or clear the screen. Sequences go whole; a stray control character shows
// as U+FFFD, so the user sees that the record holds something odd.
export function printable(text: string): string {
  return text.replace(ESCAPE_SEQUENCE, "").replace(CONTROL, "\ufffd");
}

// Four lines, each meant for writeln; the last one ends in an extra CR LF so an empty line
// follows the box. The user and host come from the saved record and are drawn as plain text only.
export function bannerLines(server: Pick<ServerConfig, "username" | "host" | "port">): string[] {
  const userColour = server.username === "root" ? "\x1b[1;31m" : "\x1b[1;32m";
  const username = printable(server.username);
  const host = printable(server.host);
  return [
    `${FRAME}┌${RULE}┐${RESET}`,
    `${FRAME}│${RESET} \x1b[1;97mVeltor Console — Ultra-Fast Linux PTY Terminal${RESET}${" ".repeat(13)}${FRAME}│${RESET}`,
    `${FRAME}│${RESET} Target: ${userColour}${username}${RESET}\x1b[1;37m@${RESET}\x1b[1;32m${host}${RESET}:${RESET}\x1b[1;37m${printable(String(server.port))}${RESET}`,
    `${FRAME}└${RULE}┘${RESET}\r\n`,
  ];
}

export function connectionErrorLines(error: string): string[] {
  return [
    `\r\n\x1b[1;91m[SSH Connection Error: ${error}]${RESET}\r\n`,
    `\x1b[93mTips: Check server hostname/IP, port, and credentials in the Details / Settings tab.${RESET}\r\n`,
  ];
}

// The failure text of a start: the rejection itself when a string, else its message, else its JSON.
export function startFailureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export function cursorKeySequence(direction: "left" | "right", applicationCursorKeys: boolean): string {
  const final = direction === "left" ? "D" : "C";
  return applicationCursorKeys ? `\x1bO${final}` : `\x1b[${final}`;
}
