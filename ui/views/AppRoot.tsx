import { useEffect, useState } from "react";
import { TerminalSquare } from "lucide-react";
import { BackendClient } from "../lib/backendClient";
import { hasDesktopBridge } from "../lib/bridge";
import { mergeClasses } from "../lib/mergeClasses";
import { useThemeStore } from "../lib/theme";

type PingState = { kind: "waiting" } | { kind: "ok"; answer: string } | { kind: "failed"; error: string };

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Placeholder root: shows that the page, the theme and the backend road work end to end.
export function AppRoot() {
  const resolvedTheme = useThemeStore((s) => s.resolvedTheme);
  const setTheme = useThemeStore((s) => s.setTheme);
  const [ping, setPing] = useState<PingState>({ kind: "waiting" });

  useEffect(() => {
    let live = true;
    BackendClient.getAppSettings().then(
      (settings) => live && setTheme(settings.theme),
      () => live && setTheme("system"),
    );
    BackendClient.ping().then(
      (answer) => live && setPing({ kind: "ok", answer }),
      (error: unknown) => live && setPing({ kind: "failed", error: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [setTheme]);

  return (
    <div className="flex h-full w-full items-center justify-center bg-app text-primary">
      <div className="w-[360px] rounded-lg border border-border-subtle bg-surface p-6 shadow-sm">
        <div className="mb-4 flex items-center gap-3">
          <TerminalSquare className="h-6 w-6 text-accent" aria-hidden="true" />
          <h1 className="text-page-title">Veltor Console</h1>
        </div>
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 text-body">
          <dt className="text-muted">Backend</dt>
          <dd
            data-testid="ping"
            className={mergeClasses(
              "allow-select font-mono text-metadata",
              ping.kind === "ok" && "text-status-ok",
              ping.kind === "failed" && "text-status-crit",
            )}
          >
            {ping.kind === "waiting" ? "…" : ping.kind === "ok" ? ping.answer : ping.error}
          </dd>
          <dt className="text-muted">Bridge</dt>
          <dd className="text-secondary">{hasDesktopBridge ? "desktop" : "sample (browser)"}</dd>
          <dt className="text-muted">Theme</dt>
          <dd data-testid="theme" className="text-secondary">
            {resolvedTheme}
          </dd>
        </dl>
      </div>
    </div>
  );
}
