// The services tab against the real dispatcher and the loopback sshd, with `systemctl`,
// `journalctl` and `sudo` stand-ins on the remote PATH.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { screenshot, useWorld, worldSkipReason } from "./harness.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "remote");

// Lists the recorded units; restart and start succeed, stop is refused the way systemd refuses
// an unprivileged caller.
const SYSTEMCTL = `#!/bin/sh
here=$(dirname "$0")
case "$1" in
  list-units) cat "$here/units.txt" ;;
  restart|start) exit 0 ;;
  stop) echo "Failed to stop $3: Access denied" >&2; exit 1 ;;
  *) exit 1 ;;
esac
`;

describe("services tab", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let server;

  before(async () => {
    const { world } = t;
    server = await world.addServer("password", { name: "Services box" });
    world.addStub("units.txt", readFileSync(join(fixtures, "systemctl-list-units.txt"), "utf8"));
    world.addStub("unit-nginx.txt", readFileSync(join(fixtures, "journalctl-unit-nginx.txt"), "utf8"));
    world.addStub("systemctl", SYSTEMCTL);
    world.addStub(
      "journalctl",
      '#!/bin/sh\ncase " $* " in\n  *" -u nginx.service "*) cat "$(dirname "$0")/unit-nginx.txt" ;;\nesac\n',
    );
    // What sudo says over ssh without a terminal, before the plain attempt runs.
    world.addStub(
      "sudo",
      "#!/bin/sh\necho 'sudo: a terminal is required to read the password; either use the -S option to read from standard input or configure an askpass helper' >&2\necho 'sudo: a password is required' >&2\nexit 1\n",
    );
  });

  async function openTab() {
    const app = await t.open();
    const { page } = app;
    await app.openTab(server, "Services");
    await page.getByRole("cell", { name: "ssh.service", exact: true }).waitFor();
    return app;
  }

  const row = (page, unit) =>
    page.locator("tbody tr").filter({ has: page.getByRole("cell", { name: unit, exact: true }) });

  it("lists the units, restarts one with its success text and shows a refused stop", async () => {
    const app = await openTab();
    const { page } = app;
    // Running is the sub-state: apparmor and console-setup are active, but exited.
    await page.getByText("(6 running, 1 failed)").waitFor();
    assert.equal(await page.locator("tbody tr").count(), 13);
    await page.getByRole("group", { name: "Status filter" }).getByRole("button", { name: /^Failed/ }).click();
    assert.equal(await page.locator("tbody tr").count(), 1);
    await row(page, "nginx.service").getByRole("button", { name: "Start nginx.service" }).waitFor();
    await page.getByRole("group", { name: "Status filter" }).getByRole("button", { name: "All" }).click();
    await page.getByRole("searchbox", { name: "Search services" }).fill("secure shell");
    assert.equal(await page.locator("tbody tr").count(), 1);
    await screenshot(page, "services-search");
    await page.getByRole("searchbox", { name: "Search services" }).fill("");

    await row(page, "ssh.service").getByRole("button", { name: "Restart ssh.service" }).click();
    await page.getByRole("status").getByText("Service ssh.service action 'restart' executed successfully.").waitFor();
    await screenshot(page, "services-restarted");

    const alert = page.waitForEvent("dialog");
    await row(page, "cron.service").getByRole("button", { name: "Stop cron.service" }).click();
    const dialog = await alert;
    const message = dialog.message();
    await dialog.dismiss();
    // The reason of the attempt that failed, without sudo's words about its missing terminal.
    assert.equal(message.trimEnd(), "Service action failed: Failed to stop cron.service: Access denied");
    // The buttons come back once the failed action has ended.
    await row(page, "cron.service").getByRole("button", { name: "Stop cron.service" }).and(page.locator(":enabled")).waitFor();
    assert.deepEqual(await app.finish(), []);
  });

  it("opens a unit's journal in the drawer, which only its close button closes", async () => {
    const app = await openTab();
    const { page } = app;
    await row(page, "nginx.service").getByRole("button", { name: "View logs of nginx.service" }).click();
    const drawer = page.getByRole("dialog", { name: "Logs for nginx.service" });
    await drawer.getByText("nginx: [emerg] bind() to 0.0.0.0:80 failed (98: Address already in use)").waitFor();
    assert.equal(await drawer.getByText("[ERROR]").count() > 0, true);
    await screenshot(page, "services-drawer");
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    assert.equal(await drawer.isVisible(), true);
    await drawer.getByRole("button", { name: "Close" }).click();
    await drawer.waitFor({ state: "detached" });

    // A unit with no journal lines says so.
    await row(page, "cron.service").getByRole("button", { name: "View logs of cron.service" }).click();
    await page.getByRole("dialog", { name: "Logs for cron.service" }).getByText("No log entries found for this unit.").waitFor();
    assert.deepEqual(await app.finish(), []);
  });
});
