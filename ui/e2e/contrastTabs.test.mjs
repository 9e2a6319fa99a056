// Contrast of the server detail view's first tabs (Overview, Details, Monitoring, Processes,
// Files) with their dialogs, in both themes, against the real dispatcher and the loopback sshd;
// the other tabs and the terminal are in contrastTools.test.mjs, the other screens in
// contrast.test.mjs. Each test starts on a page of its own, so a failure names its tab.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { auditLog, useContrastWorld } from "./contrastWorld.mjs";
import { LIST_ROWS, worldSkipReason } from "./harness.mjs";

describe("contrast of the detail view's first tabs in both themes", { skip: worldSkipReason() }, () => {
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

  it("the Overview, Details and Monitoring tabs", async () => {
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
    log.finish("tabs-overview");
    assert.deepEqual(await finish(), []);
  });

  it("the Processes tab with its signal dialogs", async () => {
    const log = auditLog();
    const { app, page, finish } = await openPage(servers.online);
    await app.selectTab("Processes");
    const search = page.getByRole("searchbox", { name: "Search processes" });
    await page.getByText(/Showing \d+ of [1-9]\d* processes/).waitFor();
    await log.screen(page, "tab-processes");
    await search.fill("sshd");
    const row = page.locator(LIST_ROWS).filter({ hasText: "sshd" }).first();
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
    log.finish("tabs-processes");
    assert.deepEqual(await finish(), []);
  });

  it("the Files tab with its editor and dialogs", async () => {
    const log = auditLog();
    const { app, page, finish } = await openPage(servers.online);
    await app.selectTab("Files");
    const path = page.getByLabel("Path", { exact: true });
    await path.fill(dir);
    await path.press("Enter");
    const fileRow = page.locator(LIST_ROWS).filter({ has: page.getByTitle("notes.conf", { exact: true }) });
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
    log.finish("tabs-files");
    assert.deepEqual(await finish(), []);
  });
});
