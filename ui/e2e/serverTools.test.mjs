// The files editor, networking, security and access-history tabs against the real dispatcher and
// the loopback sshd: edits saved back byte for byte, files the editor must refuse, a file changed
// on the server meanwhile, the network report with the sshd's own port, a refused diagnostic
// target, and the audit's Copy Fix. The listing, folders and uploads: serverFiles.test.mjs.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { nextDialog, screenshot, until, worldSkipReason } from "./harness.mjs";
import { rowOf, useToolsWorld } from "./serverToolsWorld.mjs";

describe("server tools in the page", { skip: worldSkipReason() }, () => {
  const tools = useToolsWorld();
  const { openTab, listDir } = tools;

  it("saves an edit back byte for byte, and refuses what it cannot edit faithfully", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, tools.dir);
    await rowOf(page, "edit me.conf").dblclick();
    const editor = page.getByRole("dialog");
    const text = editor.getByLabel("File content");
    await text.fill("port = 8080\n# ünïcode ✓\n");
    await editor.getByRole("button", { name: "Save Changes" }).click();
    await editor.getByText("Saved!").waitFor();
    assert.equal(readFileSync(join(tools.dir, "edit me.conf"), "utf8"), "port = 8080\n# ünïcode ✓\n");
    await screenshot(page, "tab-files-editor");
    await editor.getByRole("button", { name: "Close" }).click();

    for (const [name, reason] of [
      ["big.log", /^Could not open file: .*larger than 2 MiB/],
      ["blob.bin", /^Could not open file: .*not UTF-8/],
    ]) {
      const alert = nextDialog(page);
      await rowOf(page, name).dblclick();
      assert.match(await alert, reason, name);
      assert.equal(await page.getByRole("dialog").count(), 0, `${name} opened no editor`);
    }
    assert.deepEqual(await app.finish(), []);
  });

  it("asks to overwrite or reload when the file changed on the server since it was opened", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, tools.dir);
    const file = join(tools.dir, "shared.log");
    writeFileSync(file, "line 1\n");
    execFileSync("chown", [`${tools.world.sshd.users.key.username}`, file]);
    await page.getByRole("button", { name: "Refresh directory" }).click();
    await rowOf(page, "shared.log").dblclick();
    const editor = page.getByRole("dialog", { name: "shared.log" });
    const text = editor.getByLabel("File content");
    await text.waitFor();
    assert.equal(await text.inputValue(), "line 1\n");

    // Another process appends a line meanwhile: the save keeps it and asks.
    appendFileSync(file, "line 2 from cron\n");
    await text.fill("line 1 edited\n");
    await editor.getByRole("button", { name: "Save Changes" }).click();
    const ask = page.getByRole("dialog", { name: "File Changed on the Server" });
    await ask.waitFor();
    assert.equal(readFileSync(file, "utf8"), "line 1\nline 2 from cron\n");
    await screenshot(page, "tab-files-changed");
    // Cancel leaves the edit in the editor and the file as it is.
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });
    assert.equal(await text.inputValue(), "line 1 edited\n");

    // Reload: the editor shows the server's text, and a save of that goes through.
    await editor.getByRole("button", { name: "Save Changes" }).click();
    await ask.getByRole("button", { name: "Reload" }).click();
    await ask.waitFor({ state: "detached" });
    await until(async () => (await text.inputValue()) === "line 1\nline 2 from cron\n");
    await text.fill("line 1\nline 2 from cron\nline 3 mine\n");
    await editor.getByRole("button", { name: "Save Changes" }).click();
    await editor.getByText("Saved!").waitFor();
    assert.equal(readFileSync(file, "utf8"), "line 1\nline 2 from cron\nline 3 mine\n");

    // After a save the editor expects what it wrote: a later change asks again; Overwrite writes.
    appendFileSync(file, "line 4 from cron\n");
    await text.fill("mine only\n");
    await editor.getByRole("button", { name: "Save Changes" }).click();
    await ask.getByRole("button", { name: "Overwrite" }).click();
    await ask.waitFor({ state: "detached" });
    await until(() => readFileSync(file, "utf8") === "mine only\n");
    await editor.getByText("Saved!").waitFor();
    assert.deepEqual(await app.finish(), []);
  });

  it("shows the network report with the sshd's own port, and refuses a target that could run more", async () => {
    const log = join(tools.scratch, "diagnostics.log");
    for (const tool of ["ping", "curl", "dig", "traceroute"]) {
      tools.world.addStub(tool, `#!/bin/sh\necho "${tool} $*" >> '${log}'\necho "${tool} ran"\n`);
    }
    const app = await openTab("Networking");
    const { page } = app;
    const sockets = page.getByLabel("Listening Sockets & Ports (ss -tulpn)");
    await sockets.getByText(`127.0.0.1:${tools.world.sshd.port}`, { exact: false }).waitFor();
    await page.getByLabel("Network Interfaces (ip -br a)").getByText("lo", { exact: false }).first().waitFor();

    const target = page.getByLabel("Diagnostic target");
    await target.fill("a;b");
    await page.getByRole("button", { name: "Run PING" }).click();
    const output = page.getByLabel("Diagnostic output");
    await output.getByText(/^Diagnostic failed: /).waitFor();
    assert.equal(existsSync(log), false, "nothing ran on the server");

    await target.fill("  127.0.0.1  ");
    await target.press("Enter");
    await output.getByText("ping ran").waitFor();
    assert.match(readFileSync(log, "utf8"), /^ping .*127\.0\.0\.1/);
    await screenshot(page, "tab-networking");
    assert.deepEqual(await app.finish(), []);
  });

  it("says the audit is a sample, and Copy Fix puts the fix on the clipboard", async () => {
    const report = await tools.world.invoke("get_security_audit", { serverId: tools.server.id });
    const check = report.checks.find((c) => c.remediation_command);
    assert.ok(check, "the report has a check with a fix");
    const app = await openTab("Security");
    const { page } = app;
    await page.getByRole("note").filter({ hasText: "Sample report" }).waitFor();
    await page.getByText(`Grade ${report.rating}`).waitFor();
    const panel = page.locator("li").filter({ hasText: check.title });
    await panel.getByRole("button", { name: "Copy Fix" }).click();
    await panel.getByText("Copied").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), check.remediation_command);
    await screenshot(page, "tab-security");
    assert.deepEqual(await app.finish(), []);
  });

  it("lists access events and filters them by kind and text", async () => {
    const records = await tools.world.invoke("get_access_history", { serverId: tools.server.id, limit: 100 });
    const app = await openTab("Access History");
    const { page } = app;
    // Nothing records access events: the backend's fixed sample, said to be one.
    assert.deepEqual(records.map((r) => r.id), ["acc-1", "acc-2", "acc-3", "acc-4", "acc-5", "acc-6"]);
    await page.getByRole("note").filter({ hasText: "Sample records: no access events are recorded for this server" }).waitFor();
    await page.getByText("Source: fixed sample", { exact: true }).waitFor();
    assert.equal(await page.getByText("Source: /var/log/auth.log via local agent").count(), 0);
    const footer = page.getByText(/^Showing \d+ access records$/);
    await page.getByText(`Showing ${records.length} access records`).waitFor();
    await page.getByRole("button", { name: "Failed Attempts" }).click();
    const failed = records.filter((r) => r.kind === "login_failed").length;
    await page.getByText(`Showing ${failed} access records`).waitFor();
    await page.getByRole("button", { name: "All Events" }).click();
    await page.getByLabel("Filter user, IP, or command").fill("no-such-user-anywhere");
    await page.getByText("No access events found matching current criteria.").waitFor();
    assert.equal(await footer.textContent(), "Showing 0 access records");
    await page.getByLabel("Filter user, IP, or command").fill("");
    await screenshot(page, "tab-access-history");
    await page.getByRole("button", { name: "Local App Sessions" }).click();
    await page.getByText(`User: ${tools.server.username} · Host: ${tools.server.host}:${tools.server.port}`).waitFor();
    await page.getByRole("note").filter({ hasText: "Sample view: these sessions are fixed text" }).waitFor();
    assert.deepEqual(await app.finish(), []);
  });
});
