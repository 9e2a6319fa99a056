// Contrast of every screen and the main dialogs, in both themes, against the real dispatcher and
// the loopback sshd: axe-core's colour-contrast rule for text and our own check for icons, status
// symbols and chart labels (contrast.mjs). Each failure names the screen, the theme, the element,
// its colours and the ratio. A screenshot of each audited state is kept under
// build/artifacts/ui/contrast/, and what neither check could judge (text over the simulated
// desktop's gradient, behind an overlapping window) is listed beside them for a look by eye.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { auditContrast } from "./contrast.mjs";
import {
  FAKE_METRICS,
  FAKE_SETTINGS,
  artifactsDir,
  closedPort,
  fakeServer,
  until,
  useSite,
  useWorld,
  worldSkipReason,
} from "./harness.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "remote");
const shotsDir = join(artifactsDir, "contrast");

// Elements the audit leaves out, each with its reason. (Disabled controls need no entry: WCAG
// exempts inactive components, and both axe and the icon check skip them.)
const EXCEPTIONS = [];

const THEMES = ["dark", "light"];

// Every failure of one test, and what axe could not judge, gathered over its screens.
function auditLog() {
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
        await page.screenshot({ path: join(shotsDir, `${name}-${theme}.png`) });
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

// A loopback port that accepts connections and never says a word, so ssh waits on it for its
// banner and the server reads "Connecting" until ssh gives up.
async function silentPort() {
  const held = new Set();
  const server = createServer((socket) => {
    held.add(socket);
    socket.on("close", () => held.delete(socket));
    socket.on("error", () => undefined);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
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

describe("contrast in both themes", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let world;
  let silent;
  let dir;
  let scratch;
  const servers = {};

  before(async () => {
    mkdirSync(shotsDir, { recursive: true });
    world = t.world;
    silent = await silentPort();
    world.addStub("units.txt", readFileSync(join(fixtures, "systemctl-list-units.txt"), "utf8"));
    world.addStub("unit-nginx.txt", readFileSync(join(fixtures, "journalctl-unit-nginx.txt"), "utf8"));
    world.addStub("journal.json", readFileSync(join(fixtures, "journalctl-json.txt"), "utf8"));
    world.addStub("systemctl", SYSTEMCTL);
    world.addStub("journalctl", JOURNALCTL);
    // A directory with a file to edit, owned by the remote account; and one for files to upload.
    dir = mkdtempSync(join(tmpdir(), "vc-contrast-"));
    scratch = mkdtempSync(join(tmpdir(), "vc-contrast-uploads-"));
    mkdirSync(join(dir, "sub dir"));
    writeFileSync(join(dir, "notes.conf"), "# settings\nport = 80\n");
    writeFileSync(join(dir, "run.sh"), "#!/bin/sh\necho hi\n");
    const owner = world.sshd.users.password.username;
    execFileSync("chown", ["-R", `${owner}:${owner}`, dir]);
  });

  after(async () => {
    await silent?.close();
    for (const d of [dir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  it("the splash, the welcome screen and every step of the add-server wizard", async () => {
    const log = auditLog();
    const { sshd } = world;
    const user = sshd.users.password;

    const held = await t.open({ realClock: "the splash is held at its first step by pausing the clock" });
    await held.page.clock.install();
    await held.page.clock.pauseAt(Date.now() + 1000);
    await held.load();
    await held.page.getByRole("status", { name: "Application loading" }).getByText("Opening local workspace...").waitFor();
    await log.screen(held.page, "splash", { within: '[aria-label="Application loading"]' });
    assert.deepEqual(await held.finish(), []);

    const app = await t.open();
    await app.start();
    const { page } = app;
    await page.getByRole("button", { name: "Add Your First Server" }).waitFor();
    await log.screen(page, "welcome");

    await page.getByRole("button", { name: "Add Your First Server" }).click();
    const wizard = page.getByRole("dialog", { name: "Add Server Wizard" });
    await wizard.getByLabel("Server Name *").waitFor();
    await log.screen(page, "wizard-1-empty");
    await wizard.getByLabel("Server Name *").fill("Contrast wizard");
    await wizard.getByLabel("Hostname / IP *").fill(sshd.host);
    const refused = await closedPort();
    await wizard.getByLabel("SSH Port *").fill(String(refused));
    await wizard.getByLabel("SSH Username *").fill(user.username);
    await log.screen(page, "wizard-1-details");
    await wizard.getByRole("button", { name: "Next: Authentication" }).click();
    await wizard.getByText('No standard SSH keys found in ~/.ssh/. Click "Generate New Ed25519 Key".').waitFor();
    await log.screen(page, "wizard-2-no-keys");
    await wizard.getByRole("button", { name: "Generate New Ed25519 Key" }).click();
    await wizard.getByLabel("Generated public key").waitFor();
    await log.screen(page, "wizard-2-key");
    await wizard.getByRole("button", { name: /^Password/ }).click();
    await wizard.getByLabel("Server Password").fill(user.password);
    await log.screen(page, "wizard-2-password");
    await wizard.getByRole("button", { name: "Next: Test Connection" }).click();
    await wizard.getByRole("button", { name: "Run Test" }).waitFor();
    await log.screen(page, "wizard-3-ready");
    await wizard.getByRole("button", { name: "Run Test" }).click();
    await wizard.getByRole("alert").getByText("Connection Refused", { exact: true }).waitFor();
    await log.screen(page, "wizard-3-error-card");

    await wizard.getByRole("button", { name: "Back" }).click();
    await wizard.getByRole("button", { name: "Back" }).click();
    await wizard.getByLabel("SSH Port *").fill(String(sshd.port));
    await wizard.getByRole("button", { name: "Next: Authentication" }).click();
    await wizard.getByRole("button", { name: "Next: Test Connection" }).click();
    await wizard.getByRole("button", { name: "Run Test" }).click();
    await wizard.getByText("Connection Successful").waitFor();
    await wizard.getByLabel("Trust Host Key").waitFor();
    await log.screen(page, "wizard-3-trust-host-key");
    await wizard.getByLabel("Trust Host Key").getByRole("button", { name: "Trust & Continue" }).click();
    await wizard.getByLabel("Trust Host Key").waitFor({ state: "detached" });
    await log.screen(page, "wizard-3-passed");
    await wizard.getByRole("button", { name: "Next: Finish" }).click();
    await wizard.getByText("Contrast wizard is ready!").waitFor();
    await log.screen(page, "wizard-4-finish");
    await page.keyboard.press("Escape");
    await wizard.waitFor({ state: "detached" });

    log.finish("start");
    assert.deepEqual(await app.finish(), []);
  });

  it("the dashboard and sidebar with online, offline and connecting servers, the palette and the shortcuts", async () => {
    servers.online = await world.addServer("password", { name: "Contrast online", pinned: true });
    servers.offline = await world.addServer("password", { name: "Contrast offline", port: await closedPort() });
    const log = auditLog();
    const { page, finish } = await openPage();
    const card = (server) => page.getByRole("article", { name: server.name });
    await card(servers.online).getByText("Online").first().waitFor();
    await card(servers.offline).getByText("Offline").first().waitFor();
    await log.screen(page, "dashboard");

    const sidebar = page.getByRole("button", { name: "Collapse sidebar" });
    await sidebar.click();
    await page.getByRole("button", { name: "Expand sidebar" }).waitFor();
    await log.screen(page, "dashboard-sidebar-collapsed");
    await page.getByRole("button", { name: "Expand sidebar" }).click();

    await page.getByTitle("Search or Jump (⌘K)").click();
    const palette = page.getByRole("dialog", { name: "Command Palette" });
    await palette.waitFor();
    await log.screen(page, "palette");
    await palette.getByRole("textbox").fill("contrast");
    await log.screen(page, "palette-matches");
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });

    await page.keyboard.press("?");
    const shortcuts = page.getByRole("dialog", { name: "Keyboard Shortcuts Cheat Sheet" });
    await shortcuts.waitFor();
    await log.screen(page, "shortcuts");
    await page.keyboard.press("Escape");
    await shortcuts.waitFor({ state: "detached" });

    log.finish("dashboard");
    assert.deepEqual(await finish(), []);
  });

  // A fresh page past the splash (of the server's detail view, given one); finish() closes it and
  // gives what its watcher saw.
  async function openPage(server = null) {
    const app = await t.open();
    await app.start();
    if (server) await app.showServer(server);
    return { app, page: app.page, finish: app.finish };
  }

  it("every tab of the server detail view, with its own dialogs and drawers", async () => {
    const log = auditLog();
    const { app, page, finish } = await openPage(servers.online);
    await page.getByTestId("connection-indicator").getByText("Connected · Live Telemetry").waitFor();
    await page.getByRole("region", { name: "System Information" }).getByText(/bookworm|Linux/).first().waitFor();
    await log.screen(page, "tab-overview");

    await app.selectTab("Details");
    await page.getByTestId("ssh-command").waitFor();
    await log.screen(page, "tab-details");

    await app.selectTab("Monitoring");
    // A few samples, so the charts draw lines.
    for (let tick = 0; tick < 3; tick += 1) {
      await app.calls.idle();
      await page.clock.runFor(2000);
    }
    await page.getByRole("region", { name: "CPU Utilization (%)" }).locator("path[data-line]").first().waitFor({ state: "attached" });
    await log.screen(page, "tab-monitoring");

    await app.selectTab("Processes");
    const search = page.getByRole("searchbox", { name: "Search processes" });
    await page.getByText(/Showing \d+ of [1-9]\d* processes/).waitFor();
    await log.screen(page, "tab-processes");
    await search.fill("sshd");
    const row = page.locator("tbody tr").filter({ hasText: "sshd" }).first();
    await row.hover();
    await log.screen(page, "tab-processes-row-hover");
    await row.getByRole("button", { name: "Stop" }).click();
    const signal = page.getByRole("dialog");
    await signal.getByRole("heading", { name: "Terminate Process" }).waitFor();
    await log.screen(page, "dialog-signal");
    await signal.getByRole("button", { name: "Cancel" }).click();
    await signal.waitFor({ state: "detached" });
    await row.getByRole("button", { name: "Kill" }).click();
    await signal.getByRole("heading", { name: "Force Kill Process" }).waitFor();
    await log.screen(page, "dialog-signal-kill");
    await signal.getByRole("button", { name: "Cancel" }).click();
    await signal.waitFor({ state: "detached" });

    await app.selectTab("Files");
    const path = page.getByLabel("Path", { exact: true });
    await path.fill(dir);
    await path.press("Enter");
    const fileRow = page.locator("tbody tr").filter({ has: page.getByTitle("notes.conf", { exact: true }) });
    await fileRow.waitFor();
    await fileRow.hover();
    await log.screen(page, "tab-files");
    await fileRow.dblclick();
    const editor = page.getByRole("dialog");
    await editor.getByLabel("File content").waitFor();
    await log.screen(page, "dialog-file-editor");
    // Changed on the server meanwhile: the save asks first.
    writeFileSync(join(dir, "notes.conf"), "# changed elsewhere\n");
    await editor.getByLabel("File content").fill("# mine\n");
    await editor.getByRole("button", { name: "Save Changes" }).click();
    const changed = page.getByRole("dialog", { name: "File Changed on the Server" });
    await changed.waitFor();
    await log.screen(page, "dialog-files-changed-on-server");
    await changed.getByRole("button", { name: "Cancel" }).click();
    await changed.waitFor({ state: "detached" });
    await editor.getByRole("button", { name: "Close" }).click();
    await editor.waitFor({ state: "detached" });
    // An upload of a name that is there already asks too.
    writeFileSync(join(scratch, "notes.conf"), "uploaded\n");
    await page.getByTestId("upload-picker").setInputFiles(join(scratch, "notes.conf"));
    const replace = page.getByRole("dialog", { name: "Replace Existing Files?" });
    await replace.waitFor();
    await log.screen(page, "dialog-files-replace");
    await replace.getByRole("button", { name: "Cancel" }).click();
    await replace.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Folder", exact: true }).click();
    const create = page.getByRole("dialog", { name: "Create New Folder" });
    await create.getByLabel("Name").waitFor();
    await log.screen(page, "dialog-files-create-folder");
    await page.keyboard.press("Escape");
    await create.waitFor({ state: "detached" });
    await fileRow.hover();
    await page.getByRole("button", { name: "Delete notes.conf" }).click();
    const confirm = page.getByRole("dialog", { name: "Confirm Deletion" });
    await confirm.waitFor();
    await log.screen(page, "dialog-files-delete");
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
    await path.fill(join(dir, "no such folder"));
    await path.press("Enter");
    await page.getByRole("alert").getByText("Failed to access directory").waitFor();
    await log.screen(page, "tab-files-error");

    await app.selectTab("Networking");
    await page.getByLabel("Listening Sockets & Ports (ss -tulpn)").getByText(`127.0.0.1:${world.sshd.port}`, { exact: false }).waitFor();
    await page.getByLabel("Diagnostic target").fill("a;b");
    await page.getByRole("button", { name: "Run PING" }).click();
    await page.getByLabel("Diagnostic output").getByText(/^Diagnostic failed: /).waitFor();
    await log.screen(page, "tab-networking");

    await app.selectTab("Logs");
    await page.getByText(/^Streaming \d+ events from journald$/).waitFor();
    await log.screen(page, "tab-logs");
    await page.getByRole("textbox", { name: "Filter logs" }).fill("failed");
    await page.getByRole("log", { name: "Log events" }).locator("mark").first().waitFor();
    await log.screen(page, "tab-logs-search");
    await page.getByRole("button", { name: "Toggle Regex Search" }).click();
    await log.screen(page, "tab-logs-regex");
    await page.getByRole("textbox", { name: "Filter logs" }).fill("no such words anywhere");
    await page.getByText("No log events recorded").waitFor();
    await log.screen(page, "tab-logs-empty");

    await app.selectTab("Services");
    await page.getByRole("cell", { name: "ssh.service", exact: true }).waitFor();
    await log.screen(page, "tab-services");
    await page.getByRole("button", { name: "Restart ssh.service" }).click();
    await page.getByRole("status").getByText("Service ssh.service action 'restart' executed successfully.").waitFor();
    await log.screen(page, "tab-services-restarted");
    await page
      .locator("tbody tr")
      .filter({ has: page.getByRole("cell", { name: "nginx.service", exact: true }) })
      .getByRole("button", { name: "View logs of nginx.service" })
      .click();
    const drawer = page.getByRole("dialog", { name: "Logs for nginx.service" });
    await drawer.getByText("nginx: [emerg] bind() to 0.0.0.0:80 failed (98: Address already in use)").waitFor();
    await log.screen(page, "drawer-service-logs");
    await drawer.getByRole("button", { name: "Close" }).click();
    await drawer.waitFor({ state: "detached" });

    await app.selectTab("Access History");
    await page.getByText(/^Showing \d+ access records$/).waitFor();
    await log.screen(page, "tab-access-history");
    await page.getByRole("button", { name: "Local App Sessions" }).click();
    await page.getByText(`User: ${servers.online.username} · Host: ${servers.online.host}:${servers.online.port}`).waitFor();
    await log.screen(page, "tab-access-history-local");

    await app.selectTab("Security");
    await page.getByRole("note").filter({ hasText: "Sample report" }).waitFor();
    await log.screen(page, "tab-security");


    log.finish("tabs");
    assert.deepEqual(await finish(), []);
  });

  it("the detail view's dialogs: edit, change password, credentials and the power confirmations", async () => {
    const log = auditLog();
    const wrong = world.serverRecord("password", { name: "Contrast wrong password" });
    await world.invoke("store_secret", { keyRef: `server_${wrong.id}_pwd`, secret: "not-the-password" });
    await world.invoke("save_server", { server: wrong });
    const { app, page, finish } = await openPage(wrong);
    await page.getByTestId("connection-indicator").getByText("Disconnected / Auth Required").waitFor();
    await log.screen(page, "overview-auth-failed");

    await page.getByRole("region", { name: "Server Summary" }).getByRole("button", { name: "Update Credentials" }).click();
    const credentials = page.getByRole("dialog", { name: `SSH Credentials (${wrong.username}@${wrong.host})` });
    await credentials.getByText("✓ Saved in secure vault").waitFor();
    await log.screen(page, "dialog-credentials");
    await credentials.getByRole("button", { name: "Cancel" }).click();
    await credentials.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Edit", exact: true }).click();
    const edit = page.getByRole("dialog", { name: "Edit Server Details" });
    await edit.getByLabel("SSH Port *").waitFor();
    await log.screen(page, "dialog-edit");
    await edit.getByRole("button", { name: "Test SSH Connection Now" }).click();
    await edit.getByRole("status", { name: "Connection test result" }).waitFor();
    await log.screen(page, "dialog-edit-tested");
    await edit.getByRole("button", { name: "Delete Server" }).click();
    await edit.getByText(`Are you sure you want to delete ${wrong.name}?`).waitFor();
    await log.screen(page, "dialog-edit-delete");
    await page.keyboard.press("Escape");
    await edit.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Password", exact: true }).click();
    const change = page.getByRole("dialog", { name: "Change Server Password" });
    await change.getByLabel("Account Username").waitFor();
    await log.screen(page, "dialog-change-password");
    await change.getByLabel("New Password", { exact: true }).fill("Vc-contrast-1!");
    await change.getByLabel("Confirm New Password", { exact: true }).fill("Vc-contrast-1!x");
    await change.getByText("Passwords do not match").waitFor();
    await log.screen(page, "dialog-change-password-mismatch");
    await change.getByLabel("Confirm New Password", { exact: true }).fill("Vc-contrast-1!");
    await change.getByLabel("Password strength").getByText("Very Strong").waitFor();
    await log.screen(page, "dialog-change-password-strong");
    await page.keyboard.press("Escape");
    await change.waitFor({ state: "detached" });

    for (const [button, title, name] of [
      ["Reboot", "Reboot Server?", "dialog-reboot"],
      ["Stop", "Power Off Server?", "dialog-power-off"],
    ]) {
      await page.getByRole("button", { name: button, exact: true }).click();
      const dialog = page.getByRole("dialog", { name: title });
      await dialog.waitFor();
      await log.screen(page, name);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }

    log.finish("detail-dialogs");
    const problems = await finish();
    for (const p of problems) assert.match(p, /^console error: Failed to load live server details:/);
  });

  it("the terminal: the Console tab, and the terminal view's session bar, tab strip, split panes, pane toolbar and search bar", async () => {
    const log = auditLog();
    const { app, page, finish } = await openPage(servers.online);
    const prompt = () =>
      page.waitForFunction(() =>
        [...document.querySelectorAll('[data-testid="terminal-host"]')].every((el) => /\$ $/m.test(el.vcTerminal?.text() ?? "")),
      );
    await app.selectTab("Console");
    await page.getByTestId("terminal-host").first().waitFor();
    await prompt();
    await log.screen(page, "tab-console");
    await app.selectTab("Overview");
    await page.getByTestId("terminal-host").waitFor({ state: "detached" });

    await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Terminal" }).click();
    await page.getByTestId("terminal-workspace").waitFor();
    await prompt();
    await log.screen(page, "terminal");
    await page.getByTitle("New tab (⌘T)").click();
    await page.getByTitle("Split horizontally").click();
    await until(async () => (await page.getByTestId("terminal-host").count()) === 2, "two panes");
    await prompt();
    await log.screen(page, "terminal-tabs-split");
    await page.getByRole("button", { name: "Search in scrollback (⌘F)" }).click();
    await page.getByPlaceholder("Find in scrollback...").fill("no such text");
    await log.screen(page, "terminal-search");
    await page.getByRole("button", { name: "Close search" }).click();
    await page.getByRole("button", { name: "Disconnect session" }).click();
    await page.getByTestId("terminal-workspace").waitFor({ state: "detached" });

    log.finish("terminal");
    assert.deepEqual(await finish(), []);
  });

  it("the settings view", async () => {
    const log = auditLog();
    const { page, finish } = await openPage();
    await page.getByRole("button", { name: "Settings", exact: true }).first().click();
    await page.getByRole("heading", { name: "Settings", exact: true }).waitFor();
    await log.screen(page, "settings");
    await page.getByRole("main").evaluate((m) => {
      for (const el of m.querySelectorAll("*")) if (el.scrollHeight > el.clientHeight + 1) el.scrollTop = el.scrollHeight;
    });
    await log.screen(page, "settings-end");
    log.finish("settings");
    assert.deepEqual(await finish(), []);
  });

  it("a server still connecting: its dashboard card and its Overview while the first probe waits", async () => {
    const log = auditLog();
    const hung = await world.addServer("password", { name: "Contrast connecting", port: silent.port });
    try {
      // ssh waits up to its 10 s connect limit for the silent port's banner; each look must end
      // while the state lasts, and is taken again on a fresh page when it did not.
      const during = async (shown, look) => {
        for (let attempt = 1; ; attempt += 1) {
          const run = await openPage();
          try {
            if (await look(run.page, shown)) return run;
          } catch (err) {
            await run.finish();
            throw err;
          }
          await run.finish();
          if (attempt === 3) throw new Error(`the connecting state ended before its audit three times`);
        }
      };
      const card = (page) => page.getByRole("article", { name: hung.name });
      const dashboard = await during("dashboard", async (page) => {
        await card(page).getByText("Connecting").first().waitFor();
        await log.screen(page, "dashboard-connecting");
        return card(page).getByText("Connecting").first().isVisible();
      });
      await dashboard.finish();
      const overview = await during("overview", async (page) => {
        await page.getByTitle(`${hung.name} (${hung.host})`).first().click();
        const indicator = page.getByTestId("connection-indicator").getByText("Connecting / Probing...");
        await indicator.waitFor();
        await log.screen(page, "overview-connecting");
        return indicator.isVisible();
      });
      const problems = await overview.finish();
      for (const p of problems) assert.match(p, /^console error: Failed to load live server details:/);
    } finally {
      await world.invoke("delete_server", { id: hung.id });
    }
    log.finish("connecting");
  });
});

// The loopback sshd is a Linux machine, so the Windows desktop tab is reached on the recording fake
// bridge, with a server whose system information names Windows.
describe("contrast of the Windows desktop tab in both themes", () => {
  const t = useSite();
  const server = fakeServer({ id: "win-contrast", name: "Win contrast", host: "win.example", username: "Administrator" });
  const replies = {
    get_app_settings: { resolve: { ...FAKE_SETTINGS, skip_launch_animation: true } },
    get_servers: { resolve: [server] },
    has_secret: { resolve: true },
    get_system_info: {
      resolve: {
        hostname: "WINCONTRAST",
        os_name: "Windows Server 2019 Standard",
        os_version: "1809",
        kernel: "10.0.17763",
        arch: "x86_64",
        uptime_seconds: 7200,
        cpu_model: "Virtual CPU",
        cpu_cores: 2,
        ram_total_bytes: 4 * 1024 ** 3,
        disk_total_bytes: 80 * 1024 ** 3,
        disk_used_bytes: 20 * 1024 ** 3,
        primary_ip: "10.0.0.9",
      },
    },
    get_live_metrics: { resolve: FAKE_METRICS },
  };

  it("the desktop, its windows, the start menu and the clipboard dialog", async () => {
    mkdirSync(shotsDir, { recursive: true });
    const log = auditLog();
    const app = await t.open({ replies });
    const { page } = app;
    await app.openTab(server, "Windows GUI (RDP)");
    await page.getByTitle("Open in Native Microsoft Remote Desktop").waitFor();
    await log.screen(page, "tab-windows-desktop");
    await page.getByTitle("Task Manager", { exact: true }).click();
    await page.getByText("12.3%").waitFor();
    await page.getByTitle("Windows PowerShell").click();
    const shell = page.getByRole("dialog", { name: "Administrator: Windows PowerShell (Remote Session)" });
    await shell.getByLabel("PowerShell input").fill("ipconfig");
    await shell.getByLabel("PowerShell input").press("Enter");
    await shell.getByText(/Default Gateway/).waitFor({ state: "attached" });
    await log.screen(page, "tab-windows-desktop-windows");
    await page.getByTitle("Start Menu", { exact: true }).click();
    await page.getByRole("menu", { name: "Start menu" }).waitFor();
    await log.screen(page, "tab-windows-desktop-start");
    await page.getByTitle("Start Menu", { exact: true }).click();
    await page.getByTitle("Sync Clipboard").click();
    await page.getByRole("dialog", { name: "Remote Windows Clipboard" }).waitFor();
    await log.screen(page, "dialog-windows-clipboard");
    log.finish("windows");
    assert.deepEqual(await app.finish(), []);
  });
});
