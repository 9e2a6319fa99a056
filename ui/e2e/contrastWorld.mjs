// The world of the contrast audits (contrast*.test.mjs): the real dispatcher and the loopback
// sshd with recorded systemd output as stand-ins, a directory to browse and edit, a port that
// never answers; and the log of one test's audits. Each failure names the screen, the theme, the
// element, its colours and the ratio. A screenshot of each audited state is kept under
// build/artifacts/ui/contrast/, and what neither check could judge (text over the simulated
// desktop's gradient, behind an overlapping window) is listed beside them for a look by eye.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { auditContrast } from "./contrast.mjs";
import { artifactsDir, screenshot, until, useWorld } from "./harness.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "remote");
export const shotsDir = join(artifactsDir, "contrast");

// Elements the audit leaves out, each with its reason. (Disabled controls need no entry: WCAG
// exempts inactive components, and both axe and the icon check skip them.)
const EXCEPTIONS = [];

const THEMES = ["dark", "light"];

// Every failure of one test, and what axe could not judge, gathered over its screens.
export function auditLog() {
  const failures = [];
  const unjudged = [];
  return {
    failures,
    // Audits the page as it stands in both themes, keeping a screenshot of each.
    async screen(page, name, { within = null, exceptions = [] } = {}) {
      for (const theme of THEMES) {
        await page.emulateMedia({ colorScheme: theme });
        // Polled from here: the page's own timers may be held.
        await until(
          async () => (await page.evaluate(() => document.documentElement.classList.contains("dark"))) === (theme === "dark"),
          `the ${theme} theme`,
        );
        const found = await auditContrast(page, { within, exceptions: [...EXCEPTIONS, ...exceptions] });
        await screenshot(page, join("contrast", `${name}-${theme}`));
        for (const f of found.text) failures.push(`${name} (${theme}) text ${f}`);
        for (const f of found.graphics) failures.push(`${name} (${theme}) graphic ${f}`);
        for (const f of found.unjudged) unjudged.push(`${name} (${theme}) ${f}`);
      }
    },
    // What axe left open goes beside the screenshots, one file per test; every failure is named.
    finish(file) {
      writeFileSync(join(shotsDir, `${file}-unjudged.txt`), unjudged.length ? `${unjudged.join("\n")}\n` : "");
      assert.deepEqual(failures, [], `contrast failures:\n${failures.join("\n")}`);
    },
  };
}

// A loopback port that greets like an SSH server and then says nothing more: ssh's connect limit
// covers only the connection and the greeting, so it waits on the key exchange for as long as the
// port is open, and the server reads "Connecting" for as long as a test needs (an audit under a
// busy machine's load can outlast the 10 s that a port without a greeting gives).
async function silentPort() {
  const held = new Set();
  const server = createServer((socket) => {
    socket.write("SSH-2.0-vc_silent\r\n");
    held.add(socket);
    socket.on("close", () => held.delete(socket));
    socket.on("error", () => undefined);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    // Ends the waits of every client so far.
    hangUp: () => {
      for (const s of held) s.destroy();
    },
    close: () =>
      new Promise((resolve) => {
        for (const s of held) s.destroy();
        server.close(resolve);
      }),
  };
}

const SYSTEMCTL = `#!/bin/sh
here=$(dirname "$0")
case "$1" in
  list-units) cat "$here/units.txt" ;;
  restart) exit 0 ;;
  *) exit 1 ;;
esac
`;

// Prints the recorded journal for the logs tab and one unit's lines for the services drawer.
const JOURNALCTL = `#!/bin/sh
here=$(dirname "$0")
case " $* " in
  *" -u nginx.service "*) cat "$here/unit-nginx.txt" ;;
  *" -o json "*) cat "$here/journal.json" ;;
esac
`;

// The recorded journal holds errors, a warning and information only: entries of the two other
// levels join it so that the log pane shows every badge the audit must judge (the DEBUG badge,
// 10 px text, went unseen at 4.4 : 1 while no DEBUG entry was on screen).
const journalEntry = (micros, priority, unit, message) =>
  JSON.stringify({ __REALTIME_TIMESTAMP: String(micros), PRIORITY: String(priority), _SYSTEMD_UNIT: unit, MESSAGE: message });
export const AUDITED_LEVELS = `${[
  journalEntry(1797408010000000, 2, "kernel", "Out of memory: Killed process 4242 (java)"),
  journalEntry(1797408011000000, 7, "cron.service", "debug tick"),
].join("\n")}\n`;

// useWorld() with the stand-ins, the directories and the silent port; c.world, c.dir, c.scratch
// and c.silent are there once the suite's before hooks have run. c.openPage(server) gives a fresh
// page past the splash (of the server's detail view, given one); its finish() closes it and gives
// what its watcher saw.
export function useContrastWorld() {
  const t = useWorld();
  const c = { t, world: null, dir: null, scratch: null, silent: null };

  before(async () => {
    mkdirSync(shotsDir, { recursive: true });
    const world = t.world;
    c.world = world;
    c.silent = await silentPort();
    world.addStub("units.txt", readFileSync(join(fixtures, "systemctl-list-units.txt"), "utf8"));
    world.addStub("unit-nginx.txt", readFileSync(join(fixtures, "journalctl-unit-nginx.txt"), "utf8"));
    world.addStub("journal.json", readFileSync(join(fixtures, "journalctl-json.txt"), "utf8") + AUDITED_LEVELS);
    world.addStub("systemctl", SYSTEMCTL);
    world.addStub("journalctl", JOURNALCTL);
    // A directory with a file to edit, owned by the remote account; and one for files to upload.
    c.dir = mkdtempSync(join(tmpdir(), "vc-contrast-"));
    c.scratch = mkdtempSync(join(tmpdir(), "vc-contrast-uploads-"));
    mkdirSync(join(c.dir, "sub dir"));
    writeFileSync(join(c.dir, "notes.conf"), "# settings\nport = 80\n");
    writeFileSync(join(c.dir, "run.sh"), "#!/bin/sh\necho hi\n");
    const owner = world.sshd.users.password.username;
    execFileSync("chown", ["-R", `${owner}:${owner}`, c.dir]);
  });

  after(async () => {
    await c.silent?.close();
    for (const d of [c.dir, c.scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  c.openPage = async (server = null) => {
    const app = await t.open();
    await app.start();
    if (server) await app.showServer(server);
    return { app, page: app.page, finish: app.finish };
  };
  return c;
}
