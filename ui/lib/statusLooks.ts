import { normaliseStatus, type ServerStatus } from "./status";

// The one look of each server status, for every widget that shows one: the header and card
// badge, the Details pill, the terminal pane's pill and the sidebar dot. A status reads in the
// same colour wherever it appears. Work under way (connecting) pulses.
export interface StatusLook {
  label: string;
  glyph: string;
  text: string;
  border: string;
  tint: string;
  dot: string;
}

const CONNECTING: Omit<StatusLook, "label"> = {
  glyph: "◌",
  text: "text-status-warn",
  border: "border-status-warn/30",
  tint: "bg-status-warn/10",
  dot: "bg-status-warn animate-pulse",
};

export const STATUS_LOOKS: Readonly<Record<ServerStatus, StatusLook>> = {
  connected: {
    label: "Connected",
    glyph: "●",
    text: "text-status-ok",
    border: "border-status-ok/30",
    tint: "bg-status-ok/10",
    dot: "bg-status-ok",
  },
  connecting: { label: "Connecting", ...CONNECTING },
  reconnecting: { label: "Reconnecting", ...CONNECTING },
  warning: {
    label: "Warning",
    glyph: "▲",
    text: "text-status-warn",
    border: "border-status-warn/30",
    tint: "bg-status-warn/10",
    dot: "bg-status-warn",
  },
  error: {
    label: "Error",
    glyph: "✕",
    text: "text-status-crit",
    border: "border-status-crit/30",
    tint: "bg-status-crit/10",
    dot: "bg-status-crit",
  },
  offline: {
    label: "Offline",
    glyph: "○",
    text: "text-muted",
    border: "border-border-subtle",
    tint: "bg-status-idle/10",
    dot: "bg-status-idle",
  },
  // Nothing logs in until the user trusts the host key: a wait on the user, not a fault.
  untrusted: {
    label: "Awaiting Trust",
    glyph: "◆",
    text: "text-status-warn",
    border: "border-status-warn/30",
    tint: "bg-status-warn/10",
    dot: "bg-status-warn",
  },
};

// A terminal pane's session: starting, live, over (it ran and closed) or failed. Each looks as
// the server status of its meaning does, but for the end of a session: idle like offline, with
// its reason in the secondary text colour, which reads on the pane's dark header (the muted
// one does not).
export type SessionStatus = "connecting" | "connected" | "ended" | "error";

export const SESSION_LOOKS: Readonly<Record<SessionStatus, StatusLook>> = {
  connecting: STATUS_LOOKS.connecting,
  connected: STATUS_LOOKS.connected,
  ended: { ...STATUS_LOOKS.offline, label: "Ended", text: "text-secondary" },
  error: STATUS_LOOKS.error,
};

// A missing or unknown status looks offline, as the root counts it.
export function statusLook(status: unknown): StatusLook {
  return STATUS_LOOKS[normaliseStatus(status)];
}
