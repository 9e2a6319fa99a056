// A server's connection status as the root keeps it; a server without an entry counts as offline.
// "untrusted": the server's host key waits for the user's trust, so nothing logs in to it.
export type ServerStatus = "connected" | "connecting" | "reconnecting" | "offline" | "warning" | "error" | "untrusted";

export const SERVER_STATUSES: readonly ServerStatus[] = [
  "connected",
  "connecting",
  "reconnecting",
  "offline",
  "warning",
  "error",
  "untrusted",
];

// How the backend's commands begin their answer for a server whose host key is not trusted.
export const HOST_KEY_UNTRUSTED = "Host key not trusted";
export const HOST_KEY_CHANGED = "Host key changed";

export function normaliseStatus(value: unknown): ServerStatus {
  return typeof value === "string" && (SERVER_STATUSES as readonly string[]).includes(value)
    ? (value as ServerStatus)
    : "offline";
}
