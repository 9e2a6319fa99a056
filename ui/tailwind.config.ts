import type { Config } from "tailwindcss";

// Each colour name maps to one token; color-mix keeps the `/N` opacity modifiers working on tokens
// that hold plain hex values.
function token(name: string): string {
  return `color-mix(in srgb, var(${name}) calc(<alpha-value> * 100%), transparent)`;
}

export const tokenColors = {
  app: token("--bg-app"),
  surface: token("--bg-surface"),
  elevated: token("--bg-elevated"),
  sidebar: token("--bg-sidebar"),
  "border-subtle": token("--border-subtle"),
  "border-strong": token("--border-strong"),
  primary: token("--text-primary"),
  secondary: token("--text-secondary"),
  muted: token("--text-muted"),
  accent: token("--accent"),
  "accent-hover": token("--accent-hover"),
  "status-ok": token("--status-ok"),
  "status-warn": token("--status-warn"),
  "status-crit": token("--status-crit"),
  "status-idle": token("--status-idle"),
  "status-success": token("--status-ok"),
  "status-error": token("--status-crit"),
  "status-danger": token("--status-crit"),
};

const config: Config = {
  content: ["./index.html", "./views/**/*.{ts,tsx}", "./components/**/*.{ts,tsx}", "./lib/**/*.{ts,tsx}"],
  darkMode: "class",
  theme: {
    borderRadius: {
      none: "0px",
      px: "1px",
      DEFAULT: "4px",
      md: "6px",
      lg: "8px",
      xl: "0.75rem",
      full: "9999px",
    },
    extend: {
      colors: tokenColors,
      fontFamily: {
        // Emoji and CJK in server names, file names and remote text come from the Noto fonts. They
        // follow the generic family: only a character nothing before them has loads them.
        sans: ["Inter", "-apple-system", "BlinkMacSystemFont", '"Segoe UI"', "Roboto", "sans-serif", '"Noto Sans CJK SC"', '"Noto Color Emoji"'],
        mono: ['"JetBrains Mono"', '"SF Mono"', "Consolas", "Menlo", "monospace", '"Noto Sans Mono CJK SC"', '"Noto Color Emoji"'],
      },
      fontSize: {
        "page-title": ["20px", { lineHeight: "26px", fontWeight: "600" }],
        "section-title": ["14px", { lineHeight: "20px", fontWeight: "600" }],
        "card-title": ["13px", { lineHeight: "18px", fontWeight: "600" }],
        "app-title": ["13px", { lineHeight: "18px", fontWeight: "600" }],
        body: ["13px", { lineHeight: "19px", fontWeight: "400" }],
        metadata: ["12px", { lineHeight: "16px", fontWeight: "400" }],
        caption: ["11px", { lineHeight: "15px", fontWeight: "400" }],
      },
    },
  },
  plugins: [],
};

export default config;
