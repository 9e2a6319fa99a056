import { create } from "zustand";

export type Theme = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

export interface ThemeStore {
  theme: Theme;
  resolvedTheme: ResolvedTheme;
  setTheme: (theme: Theme) => void;
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

function darkQuery(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  return window.matchMedia(DARK_QUERY);
}

// Dark is the fallback: the window frame is dark, and so is the page until told otherwise.
export function systemThemePreference(): ResolvedTheme {
  const query = darkQuery();
  return query === null || query.matches ? "dark" : "light";
}

function applyRootClass(resolved: ResolvedTheme): void {
  if (typeof document === "undefined") return;
  document.documentElement.classList.toggle("dark", resolved === "dark");
}

export const useThemeStore = create<ThemeStore>()((set) => ({
  theme: "system",
  resolvedTheme: systemThemePreference(),
  setTheme: (theme) => {
    const resolvedTheme = theme === "system" ? systemThemePreference() : theme;
    set({ theme, resolvedTheme });
    applyRootClass(resolvedTheme);
  },
}));

// One subscription for the life of the page; only the "system" choice follows the system.
const query = darkQuery();
if (query !== null) {
  query.addEventListener("change", (event) => {
    if (useThemeStore.getState().theme !== "system") return;
    const resolvedTheme: ResolvedTheme = event.matches ? "dark" : "light";
    useThemeStore.setState({ resolvedTheme });
    applyRootClass(resolvedTheme);
  });
}
