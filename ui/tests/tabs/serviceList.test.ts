import { describe, expect, it } from "vitest";
import type { ServiceUnitItem } from "../../lib/records";
import { actionFailureText, filterServices, serviceCounts, type ServiceFilter } from "../../views/tabs/serviceList";

const unit = (name: string, active: string, description: string, sub = "x"): ServiceUnitItem => ({
  name,
  load: "loaded",
  active,
  sub,
  description,
});

const list = [
  unit("nginx.service", "failed", "A high performance web server", "failed"),
  unit("ssh.service", "active", "OpenBSD Secure Shell server", "running"),
  unit("cron.service", "inactive", "Regular background program processing daemon", "dead"),
  unit("db.service", "activating", "Database", "start"),
  // A one-shot unit that ran: active, but nothing of it runs.
  unit("networking.service", "active", "Raise network interfaces", "exited"),
];

describe("service search and filter", () => {
  it.each([
    { filter: "all", search: "", names: ["nginx.service", "ssh.service", "cron.service", "db.service", "networking.service"] },
    { filter: "active", search: "", names: ["ssh.service", "networking.service"] },
    { filter: "failed", search: "", names: ["nginx.service"] },
    { filter: "inactive", search: "", names: ["cron.service"] },
    { filter: "all", search: "SERVER", names: ["nginx.service", "ssh.service"] },
    { filter: "all", search: " shell", names: ["ssh.service"] },
    { filter: "all", search: " nginx", names: [] },
    { filter: "active", search: "web", names: [] },
  ] as const)("$filter / '$search'", ({ filter, search, names }) => {
    expect(filterServices(list, search, filter as ServiceFilter).map((s) => s.name)).toEqual(names);
  });

  it("counts running by the sub-state and failed by the active state, over the whole list", () => {
    expect(serviceCounts(list)).toEqual({ running: 1, failed: 1 });
    // A unit reloading still runs; one whose start failed on its way is failed.
    expect(serviceCounts([unit("a", "reloading", "", "running"), unit("b", "failed", "", "exited")])).toEqual({ running: 1, failed: 1 });
    expect(serviceCounts([])).toEqual({ running: 0, failed: 0 });
  });

  it("says the failure words once", () => {
    expect(actionFailureText("Service action failed: Access denied")).toBe("Service action failed: Access denied");
    expect(actionFailureText("Server not found")).toBe("Service action failed: Server not found");
  });
});
