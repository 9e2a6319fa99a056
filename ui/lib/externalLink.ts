import { hasDesktopBridge, invokeCommand } from "./bridge";

const EXTERNAL = /^(https?:\/\/|mailto:|tel:)/i;

// Opens an address in the system's own handler (the browser for web links) through the desktop
// shell; the window itself never navigates to it. Outside the shell (a plain browser) a new tab
// without access to this page does the same job.
export function openExternalLink(uri: string): void {
  if (!EXTERNAL.test(uri)) return;
  if (hasDesktopBridge) {
    invokeCommand("plugin:shell|open", { path: uri }).catch((error: unknown) =>
      console.warn("Could not open link:", error),
    );
    return;
  }
  window.open(uri, "_blank", "noopener,noreferrer");
}
