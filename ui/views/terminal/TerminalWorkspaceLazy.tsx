import { lazy, Suspense } from "react";
import type { TerminalWorkspaceProps } from "./TerminalWorkspace";

// The terminal (xterm.js and its addons) is a third of the page's script, and its module set-up
// runs as the script loads: it comes with the first terminal opened, not with every start. The
// ground it is drawn on shows meanwhile, so the view does not flash.
const TerminalWorkspace = lazy(() => import("./TerminalWorkspace").then((m) => ({ default: m.TerminalWorkspace })));

export function TerminalWorkspaceLazy(props: TerminalWorkspaceProps) {
  return (
    <Suspense fallback={<div className="h-full w-full bg-[#16181b]" />}>
      <TerminalWorkspace {...props} />
    </Suspense>
  );
}
