// Sources that could not be read say why on the page instead of showing an empty list: the
// kernel log refused by kernel.dmesg_restrict (dmesg is a stand-in printing the refusal recorded
// from the real one), and the network sections of a server whose ss is missing and whose
// netstat is BusyBox's, without -p (a stand-in answering as the recorded one does). ufw and
// iptables are not on this machine, so the firewall cannot be read either.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { screenshot, useWorld, worldSkipReason } from "./harness.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "remote");
const listening = readFileSync(join(fixtures, "busybox-netstat-tuln.txt"), "utf8");

describe("sources that could not be read", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let server;

  before(async () => {
    server = await t.world.addServer("password", { name: "Restricted box" });
    t.world.addStub("dmesg-refusal.txt", readFileSync(join(fixtures, "dmesg-restricted.stderr.txt"), "utf8"));
    t.world.addStub("dmesg", '#!/bin/sh\ncat "$(dirname "$0")/dmesg-refusal.txt" >&2\nexit 1\n');
    t.world.addStub("ss", "#!/bin/sh\necho 'sh: ss: not found' >&2\nexit 127\n");
    t.world.addStub("netstat-tulpn.txt", readFileSync(join(fixtures, "busybox-netstat-tulpn.stderr.txt"), "utf8"));
    t.world.addStub("netstat-tuln.txt", listening);
    t.world.addStub(
      "netstat",
      '#!/bin/sh\nd="$(dirname "$0")"\ncase "$1" in\n  -tulpn) cat "$d/netstat-tulpn.txt" >&2; exit 1 ;;\n' +
        '  -tuln) cat "$d/netstat-tuln.txt" ;;\n  *) exit 1 ;;\nesac\n',
    );
  });

  for (const colorScheme of ["dark", "light"]) {
    it(`says why on the logs and networking tabs (${colorScheme})`, async () => {
      const app = await t.open({ colorScheme });
      const { page } = app;
      await app.openTab(server, "Logs");
      await page.getByRole("group", { name: "Source" }).getByRole("button", { name: "dmesg", exact: true }).click();
      await page
        .getByRole("alert")
        .getByText(
          "Cannot read the kernel log: read kernel buffer failed: Operation not permitted (this server lets only root " +
            "and accounts with CAP_SYSLOG read it: kernel.dmesg_restrict=1).",
          { exact: true },
        )
        .waitFor();
      assert.equal(await page.getByText(/No entries matched your current filter/).count(), 0);
      await screenshot(page, `unreadable-dmesg-${colorScheme}`);

      await app.selectTab("Networking");
      const ports = page.getByLabel("Listening Sockets & Ports (ss -tulpn)");
      await ports.getByText("Active Internet connections (only servers)", { exact: false }).waitFor();
      assert.equal(await ports.innerText(), listening.trim());
      await page
        .getByLabel("Firewall Status (ufw / iptables)")
        .getByText("Cannot read the firewall: ufw and iptables need root or are missing.", { exact: true })
        .waitFor();
      assert.equal(await page.getByText("Firewall inactive or unrestricted").count(), 0);
      await screenshot(page, `unreadable-network-${colorScheme}`);

      const problems = await app.finish();
      for (const p of problems) assert.match(p, /^console error: Failed to fetch logs:/);
    });
  }
});
