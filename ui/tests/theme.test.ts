import { afterEach, describe, expect, it, vi } from "vitest";

// A stand-in for the page's media query and root element, enough for the store's contract.
function fakePage(systemDark: boolean) {
  const listeners: Array<(e: { matches: boolean }) => void> = [];
  const query = {
    matches: systemDark,
    addEventListener: (_type: string, fn: (e: { matches: boolean }) => void) => listeners.push(fn),
  };
  const classes = new Set<string>(["dark"]);
  vi.stubGlobal("window", { matchMedia: (q: string) => (q === "(prefers-color-scheme: dark)" ? query : null) });
  vi.stubGlobal("document", {
    documentElement: {
      classList: {
        toggle: (name: string, on: boolean) => (on ? classes.add(name) : classes.delete(name)),
      },
    },
  });
  return {
    classes,
    listeners,
    setSystem(dark: boolean) {
      query.matches = dark;
      listeners.forEach((fn) => fn({ matches: dark }));
    },
  };
}

async function loadTheme() {
  vi.resetModules();
  return import("../lib/theme");
}

afterEach(() => vi.unstubAllGlobals());

describe("ThemeStore", () => {
  it("falls back to dark without a window", async () => {
    const { systemThemePreference, useThemeStore } = await loadTheme();
    expect(systemThemePreference()).toBe("dark");
    expect(useThemeStore.getState()).toMatchObject({ theme: "system", resolvedTheme: "dark" });
  });

  it("starts from the system preference and leaves the root class alone until the first call", async () => {
    const page = fakePage(false);
    const { useThemeStore } = await loadTheme();
    expect(useThemeStore.getState()).toMatchObject({ theme: "system", resolvedTheme: "light" });
    expect(page.classes.has("dark")).toBe(true);
    useThemeStore.getState().setTheme("system");
    expect(page.classes.has("dark")).toBe(false);
  });

  it("follows the system while 'system' is chosen", async () => {
    const page = fakePage(false);
    const { useThemeStore } = await loadTheme();
    useThemeStore.getState().setTheme("system");
    page.setSystem(true);
    expect(useThemeStore.getState().resolvedTheme).toBe("dark");
    expect(page.classes.has("dark")).toBe(true);
    page.setSystem(false);
    expect(useThemeStore.getState().resolvedTheme).toBe("light");
    expect(page.classes.has("dark")).toBe(false);
    expect(page.listeners).toHaveLength(1);
  });

  it.each([
    ["light", true, false],
    ["dark", false, true],
  ] as const)("ignores system changes with %s chosen", async (theme, systemDark, expectDark) => {
    const page = fakePage(!systemDark);
    const { useThemeStore } = await loadTheme();
    useThemeStore.getState().setTheme(theme);
    page.setSystem(systemDark);
    expect(useThemeStore.getState()).toMatchObject({ theme, resolvedTheme: theme });
    expect(page.classes.has("dark")).toBe(expectDark);
  });

  it("switching back to 'system' picks up the current preference", async () => {
    const page = fakePage(false);
    const { useThemeStore } = await loadTheme();
    useThemeStore.getState().setTheme("dark");
    page.setSystem(false);
    expect(page.classes.has("dark")).toBe(true);
    useThemeStore.getState().setTheme("system");
    expect(useThemeStore.getState().resolvedTheme).toBe("light");
    expect(page.classes.has("dark")).toBe(false);
  });
});
