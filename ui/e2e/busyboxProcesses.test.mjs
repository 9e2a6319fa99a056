// The processes tab of an account whose ps is BusyBox's (as on Alpine), against the real
// dispatcher and the loopback sshd: the rows carry the same fields as procps gives, user names
// whole, and a ps that cannot list what the tab needs says so in one line instead of filling
// the table.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { LIST_ROWS, screenshot, until, useWorld, worldSkipReason } from "./harness.mjs";

describe("processes tab with BusyBox's ps", { skip: worldSkipReason() }, () => {
  // Before the fixture's own hooks stop the world.
  after(async () => {
    if (server) await remote(`pkill -x -f 'sleep ${seconds}' || true`);
  });
  const t = useWorld();
  let server;
  let user;
  // A sleep of this run's own, so that one left by an earlier run is not taken for it.
  const seconds = String(900000 + (process.pid % 99999));

  before(async () => {
    server = await t.world.addServer("busybox_tools", { name: "Alpine box" });
    user = t.world.sshd.users.busybox_tools.username;
  });
  const remote = async (command) =>
    (await t.world.invoke("exec_ssh_command", { serverId: server.id, command, cwd: null })).stdout;

  it("lists a process with the same fields as procps, its user's name whole", async () => {
    await remote(`(setsid sleep ${seconds} </dev/null >/dev/null 2>&1 &)`);
    await until(async () => (await remote(`pgrep -x -f 'sleep ${seconds}' || true`)).trim() !== "", "the sleep to start");
    const app = await t.open();
    const { page } = app;
    await app.openTab(server, "Processes");
    await page.getByRole("searchbox", { name: "Search processes" }).fill(seconds);
    const row = page.locator(LIST_ROWS).filter({ hasText: `sleep ${seconds}` });
    await row.waitFor();
    const cells = (await row.getByRole("cell").allInnerTexts()).map((c) => c.trim());
    assert.ok(cells.includes(user), `${user} in ${JSON.stringify(cells)}`);
    assert.match(cells[0], /^\d+$/);
    await screenshot(page, "processes-busybox");
    // The ps header is no row.
    await page.getByRole("searchbox", { name: "Search processes" }).fill("");
    await page.getByText(/^Showing \d+ of \d+ processes$/).waitFor();
    assert.equal(await page.getByRole("cell", { name: "USER", exact: true }).count(), 0);
    assert.deepEqual(await app.finish(), []);
  });

  for (const colorScheme of ["dark", "light"]) {
    it(`says in one line what a ps without a column list lacks (${colorScheme})`, async () => {
      // A BusyBox ps built without -o: its own few columns, whatever it is asked.
      t.world.addStub(
        "ps",
        "#!/bin/sh\ncase \"$*\" in *o*) echo \"ps: invalid option -- 'o'\" >&2; exit 1;; esac\n" +
          "printf '  PID USER       VSZ STAT COMMAND\\n    1 root      1236 S    init\\n'\n",
      );
      const app = await t.open({ colorScheme });
      const { page } = app;
      await app.openTab(server, "Processes");
      await page
        .getByRole("table")
        .getByRole("alert")
        .getByText("ps on this server lacks the -o option (a column list), so processes cannot be listed.", { exact: true })
        .waitFor();
      assert.equal(await page.getByText("No matching processes found.").count(), 0);
      await screenshot(page, `processes-ps-lacks-columns-${colorScheme}`);
      const problems = await app.finish();
      for (const p of problems) assert.match(p, /^console error: Failed to fetch processes:/);
    });
  }
});
