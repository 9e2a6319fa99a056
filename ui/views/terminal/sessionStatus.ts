// What a pane's status pill says, from the start of a session to its end. The pane is
// "connected" only once the backend reports that the login succeeded, never merely because the
// create call returned; the end (or a login that never succeeded) is told the moment the session
// reports it, with the reason the closing notice in the terminal stands for.
import type { SessionStatus } from "../../lib/statusLooks";
import type { ServerConfig, TerminalSessionChange } from "../../lib/records";

export interface PaneState {
  status: SessionStatus;
  text: string;
}

export const CONNECTED_TEXT = "Connected (Live Shell)";

export function connectingState(server: Pick<ServerConfig, "username" | "host" | "port">): PaneState {
  return { status: "connecting", text: `Connecting to ${server.username}@${server.host}:${server.port}...` };
}

export function startFailedState(error: string): PaneState {
  return { status: "error", text: `Connection failed: ${error}` };
}

// The state after `change`, from the state shown: a session that is over stays over (its
// terminal shows the closing notice; only a new start begins again).
export function nextPaneState(shown: PaneState, change: TerminalSessionChange): PaneState {
  if (shown.status === "ended" || shown.status === "error") return shown;
  const reason = change.reason ?? "no reason given";
  switch (change.state) {
    case "connected":
      return { status: "connected", text: CONNECTED_TEXT };
    case "ended":
      return { status: "ended", text: `Session closed - ${reason}` };
    case "failed":
      return shown.status === "connected"
        ? { status: "error", text: `Connection lost: ${reason}` }
        : startFailedState(reason);
  }
}
