import type { ServiceUnitItem } from "../../lib/records";

export type ServiceFilter = "all" | "active" | "failed" | "inactive";
export const SERVICE_FILTERS: readonly ServiceFilter[] = ["all", "active", "failed", "inactive"];

// Units in a transitional state (activating, reloading…) pass only "all".
export function filterServices(list: readonly ServiceUnitItem[], search: string, filter: ServiceFilter): ServiceUnitItem[] {
  const needle = search.toLowerCase();
  return list.filter(
    (s) =>
      (filter === "all" || s.active === filter) &&
      (needle === "" || s.name.toLowerCase().includes(needle) || s.description.toLowerCase().includes(needle)),
  );
}

// Running is the sub-state: a one-shot unit that ran and exited is "active" too, and counting
// those said 185 running where systemctl lists 92.
export function serviceCounts(list: readonly ServiceUnitItem[]): { running: number; failed: number } {
  let running = 0;
  let failed = 0;
  for (const s of list) {
    if (s.sub === "running") running += 1;
    if (s.active === "failed") failed += 1;
  }
  return { running, failed };
}

const ACTION_FAILED = "Service action failed: ";

// The backend's own failure text already starts with these words; saying them twice helps nobody.
export function actionFailureText(error: string): string {
  return error.startsWith(ACTION_FAILED) ? error : ACTION_FAILED + error;
}
