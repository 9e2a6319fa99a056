import type { AccessRecord } from "../../lib/records";

export type AccessKindFilter = "all" | "login_success" | "login_failed" | "sudo";

// Whole minutes and the seconds left over; minutes are never carried into hours.
export function formatAccessDuration(seconds: number | null | undefined): string {
  if (!seconds) return "-";
  const minutes = Math.floor(seconds / 60);
  const rest = seconds - minutes * 60;
  return minutes === 0 ? `${rest}s` : `${minutes}m ${rest}s`;
}

export function filterAccessRecords(
  records: readonly AccessRecord[],
  kind: AccessKindFilter,
  search: string,
): AccessRecord[] {
  const needle = search.trim() === "" ? null : search.toLowerCase();
  return records.filter(
    (r) =>
      (kind === "all" || r.kind === kind) &&
      (needle === null ||
        r.user.toLowerCase().includes(needle) ||
        r.ip.toLowerCase().includes(needle) ||
        r.method.toLowerCase().includes(needle)),
  );
}

// The backend answers with its fixed sample (records "acc-1" to "acc-6") when the server has no
// recorded access events; the tab must not show those as the server's own.
export function isSampleHistory(records: readonly AccessRecord[]): boolean {
  return records.length === 6 && records.every((r, i) => r.id === `acc-${i + 1}`);
}
