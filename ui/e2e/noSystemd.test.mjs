// A server that does not run systemd (PID 1 another init, as in many containers): the services
// tab and the journal source say so in one line instead of showing empty lists. systemctl is a
// stand-in printing what the real one prints there; journalctl answers as quietly as the real
// one does without a journal, and the server's own state tells the rest.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { screenshot, useWorld, worldSkipReason } from "./harness.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "remote");
const skip = worldSkipReason() || (existsSync("/run/systemd/system") ? "systemd runs on this machine" : false);

describe("a server without systemd", { skip }, () => {
  const t = useWorld();
  let server;

  before(async () => {
    server = await t.world.addServer("password", { name: "Container box" });
    t.world.addStub("no-systemd.txt", readFileSync(join(fixtures, "systemctl-list-units-no-systemd.stderr.txt"), "utf8"));
    t.world.addStub("systemctl", '#!/bin/sh\ncat "$(dirname "$0")/no-systemd.txt" >&2\nexit 1\n');
    t.world.addStub("journalctl", "#!/bin/sh\nexit 0\n");
  });

  for (const colorScheme of ["dark", "light"]) {
    it(`says so on the services tab and for the journal (${colorScheme})`, async () => {
      const app = await t.open({ colorScheme });
      const { page } = app;
      await app.openTab(server, "Services");
      const services = page.getByRole("alert").filter({ hasText: "Failed to retrieve system services" });
      await services.getByText("This server does not run systemd, so it has no systemd services to list.", { exact: true }).waitFor();
      // No counts of a list that does not exist above the reason.
      assert.equal(await page.getByText(/running, \d+ failed/).count(), 0);
      assert.equal(await page.getByText("(loading units...)").count(), 0);
      await screenshot(page, `no-systemd-services-${colorScheme}`);

      await app.selectTab("Logs");
      await page.getByRole("alert").getByText("This server does not run systemd, so it has no journal to read.", { exact: true }).waitFor();
      assert.equal(await page.getByText(/No entries matched your current filter/).count(), 0);
      await screenshot(page, `no-systemd-logs-${colorScheme}`);

      const problems = await app.finish();
      for (const p of problems) assert.match(p, /^console error: Failed to fetch logs:/);
    });
  }
});
