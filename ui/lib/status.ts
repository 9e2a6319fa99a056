// A server's connection status as the root keeps it; a server without an entry counts as offline.
export type ServerStatus = "connected" | "connecting" | "reconnecting" | "offline" | "warning" | "error";

export const SERVER_STATUSES: readonly ServerStatus[] = [
  "connected",
  "connecting",
  "reconnecting",
  "offline",
  "warning",
  "error",
];

export function normaliseStatus(value: unknown): ServerStatus {
  return typeof value === "string" && (SERVER_STATUSES as readonly string[]).includes(value)
    ? (value as ServerStatus)
    : "offline";
}
