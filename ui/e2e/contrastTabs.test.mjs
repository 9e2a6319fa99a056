// Contrast of every tab of the server detail view with its dialogs and drawers, and of the
// terminal's bars, in both themes, against the real dispatcher and the loopback sshd (see
// contrast.test.mjs for the other screens).
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { auditLog, useContrastWorld } from "./contrastWorld.mjs";
import { until, worldSkipReason } from "./harness.mjs";

describe("contrast of the detail view's tabs and the terminal in both themes", { skip: worldSkipReason() }, () => {
  const c = useContrastWorld();
  let world;
  let dir;
  let scratch;
  const servers = {};
  const openPage = (server) => c.openPage(server);

  before(async () => {
    world = c.world;
    dir = c.dir;
    scratch = c.scratch;
    servers.online = await world.addServer("password", { name: "Contrast online", pinned: true });
  });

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
});
