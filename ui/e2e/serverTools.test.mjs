// The files, networking, security and access-history tabs against the real dispatcher and the
// loopback sshd: a directory of awkward names, edits saved back byte for byte, files the editor
// must refuse, folders made and removed, uploads by the picker and by a drop, the network report
// with the sshd's own port, a refused diagnostic target, and the audit's Copy Fix.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import {
  appendFileSync,
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { nextDialog, screenshot, until, useWorld, worldSkipReason } from "./harness.mjs";

// Names a shell or a listing parser could take for something else; each must reach the page as is.
const AWKWARD = ["a b.txt", "it's.txt", 'say "hi".txt', "$HOME.txt", "-dash.txt", "`tick`.txt", "🚀 部署 노트.txt"];

describe("server tools in the page", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let world;
  let server;
  let dir;
  let scratch;

  before(async () => {
    world = t.world;
    server = await world.addServer("key", { name: "Tools box" });
    const owner = world.sshd.users.key.username;
    dir = mkdtempSync(join(tmpdir(), "vc-files-"));
    for (const name of AWKWARD) writeFileSync(join(dir, name), `content of ${name}\n`);
    writeFileSync(join(dir, "target.txt"), "through the link\n");
    symlinkSync("target.txt", join(dir, "lnk"));
    mkdirSync(join(dir, "sub dir"));
    writeFileSync(join(dir, "edit me.conf"), "port = 80\n");
    writeFileSync(join(dir, "big.log"), Buffer.alloc(3 * 1024 * 1024, 0x61));
    writeFileSync(join(dir, "blob.bin"), Buffer.from([0x00, 0xff, 0xfe, 0x80, 0x81, 0xc3, 0x28]));
    execFileSync("chown", ["-R", `${owner}:${owner}`, dir]);
    scratch = mkdtempSync(join(tmpdir(), "vc-uploads-"));
    // The remote account's stand-ins write their log here.
    chmodSync(scratch, 0o777);
  });

  after(async () => {
    for (const d of [dir, scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  async function openTab(tab) {
    const app = await t.open({ permissions: ["clipboard-read", "clipboard-write"] });
    await app.openTab(server, tab);
    return app;
  }

  // Types the path once the tab's first listing is in: a listing that answers later sets the
  // field to its own path.
  async function listDir(app, path) {
    const { page, calls } = app;
    await until(async () => (await calls.sent("list_directory")) > 0 && (await calls.waiting("list_directory")) === 0, "the first listing");
    const field = page.getByLabel("Path", { exact: true });
    await field.fill(path);
    await field.press("Enter");
    await page.getByRole("cell", { name: "edit me.conf" }).waitFor();
  }

  const rowOf = (page, name) => page.locator("tbody tr").filter({ has: page.getByTitle(name, { exact: true }) });

  it("lists awkward names as named, and each one opens", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, dir);
    for (const name of [...AWKWARD, "lnk"]) {
      const row = rowOf(page, name);
      assert.equal(await row.count(), 1, name);
      await row.dblclick();
      const editor = page.getByRole("dialog");
      await editor.getByRole("heading", { name, exact: true }).waitFor();
      const expected = name === "lnk" ? "through the link\n" : `content of ${name}\n`;
      assert.equal(await editor.getByLabel("File content").inputValue(), expected, name);
      await editor.getByRole("button", { name: "Close" }).click();
      await editor.waitFor({ state: "detached" });
    }
    // A directory opens as a listing.
    await rowOf(page, "sub dir").dblclick();
    await page.getByText("Empty folder").waitFor();
    assert.equal(await page.getByLabel("Path", { exact: true }).inputValue(), join(dir, "sub dir"));
    await page.getByRole("button", { name: "Go up one folder" }).click();
    await page.getByRole("cell", { name: "edit me.conf" }).waitFor();
    await screenshot(page, "tab-files");
    assert.deepEqual(await app.finish(), []);
  });

  it("saves an edit back byte for byte, and refuses what it cannot edit faithfully", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, dir);
    await rowOf(page, "edit me.conf").dblclick();
    const editor = page.getByRole("dialog");
    const text = editor.getByLabel("File content");
    await text.fill("port = 8080\n# ünïcode ✓\n");
    await editor.getByRole("button", { name: "Save Changes" }).click();
    await editor.getByText("Saved!").waitFor();
    assert.equal(readFileSync(join(dir, "edit me.conf"), "utf8"), "port = 8080\n# ünïcode ✓\n");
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

  it("creates and deletes a folder, and uploads by the picker and by a drop, byte for byte", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, dir);

    await page.getByRole("button", { name: "Folder", exact: true }).click();
    const create = page.getByRole("dialog", { name: "Create New Folder" });
    await create.getByLabel("Name").fill("  made here  ");
    await create.getByRole("button", { name: "Create" }).click();
    await rowOf(page, "made here").waitFor();
    assert.ok(existsSync(join(dir, "made here")));

    await rowOf(page, "made here").hover();
    await page.getByRole("button", { name: "Delete made here" }).click();
    const confirm = page.getByRole("dialog", { name: "Confirm Deletion" });
    await confirm.getByText("All contents inside this directory will be removed.", { exact: false }).waitFor();
    await confirm.getByRole("button", { name: "Delete Permanently" }).click();
    await rowOf(page, "made here").waitFor({ state: "detached" });
    assert.equal(existsSync(join(dir, "made here")), false);

    const one = randomBytes(200_000);
    const two = randomBytes(1234);
    writeFileSync(join(scratch, "one.bin"), one);
    writeFileSync(join(scratch, "two words.bin"), two);
    await page.getByTestId("upload-picker").setInputFiles([join(scratch, "one.bin"), join(scratch, "two words.bin")]);
    await rowOf(page, "two words.bin").waitFor();
    await rowOf(page, "one.bin").waitFor();
    assert.ok(readFileSync(join(dir, "one.bin")).equals(one));
    assert.ok(readFileSync(join(dir, "two words.bin")).equals(two));

    // A drop as the window delivers it: files in the drag's data transfer.
    const dropped = [0, 1, 2, 250, 251, 252, 253, 254, 255];
    const dataTransfer = await page.evaluateHandle((bytes) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], "dropped.bin"));
      return dt;
    }, dropped);
    const target = page.getByRole("cell", { name: "edit me.conf" });
    await target.dispatchEvent("dragenter", { dataTransfer });
    await page.getByText("Drop files here to upload").waitFor();
    await target.dispatchEvent("dragover", { dataTransfer });
    await target.dispatchEvent("drop", { dataTransfer });
    await rowOf(page, "dropped.bin").waitFor();
    assert.deepEqual([...readFileSync(join(dir, "dropped.bin"))], dropped);
    assert.equal(await page.getByText("Drop files here to upload").count(), 0);
    assert.deepEqual(await app.finish(), []);
  });

  it("says why a directory cannot be listed in the remote's own words, without the shell's", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, dir);
    const missing = join(dir, "not here");
    const field = page.getByLabel("Path", { exact: true });
    await field.fill(missing);
    await field.press("Enter");
    const panel = page.getByRole("alert").filter({ hasText: "Failed to access directory" });
    await panel.waitFor();
    assert.equal(
      (await panel.locator("p").nth(1).textContent()).trimEnd(),
      `Failed to list directory: ${missing}: No such file or directory`,
    );
    await screenshot(page, "tab-files-missing");
    assert.deepEqual(await app.finish(), []);
  });

  it("asks to overwrite or reload when the file changed on the server since it was opened", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, dir);
    const file = join(dir, "shared.log");
    writeFileSync(file, "line 1\n");
    execFileSync("chown", [`${world.sshd.users.key.username}`, file]);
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

  it("asks before an upload replaces files of the same name", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, dir);
    const owner = world.sshd.users.key.username;
    writeFileSync(join(dir, "clash.txt"), "on the server\n");
    execFileSync("chown", [owner, join(dir, "clash.txt")]);
    await page.getByRole("button", { name: "Refresh directory" }).click();
    await rowOf(page, "clash.txt").waitFor();
    const local = mkdtempSync(join(scratch, "clash-"));
    writeFileSync(join(local, "clash.txt"), "from the desk\n");
    writeFileSync(join(local, "beside.txt"), "new one\n");
    const pick = () => page.getByTestId("upload-picker").setInputFiles([join(local, "clash.txt"), join(local, "beside.txt")]);
    const ask = page.getByRole("dialog", { name: "Replace Existing Files?" });

    await pick();
    await ask.getByText(`A file named clash.txt already exists in ${dir}. Uploading replaces it.`).waitFor();
    await screenshot(page, "tab-files-replace");
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(dir, "clash.txt"), "utf8"), "on the server\n");
    assert.equal(existsSync(join(dir, "beside.txt")), false);

    await pick();
    await ask.getByRole("button", { name: "Skip Existing" }).click();
    await rowOf(page, "beside.txt").waitFor();
    assert.equal(readFileSync(join(dir, "beside.txt"), "utf8"), "new one\n");
    assert.equal(readFileSync(join(dir, "clash.txt"), "utf8"), "on the server\n");

    await pick();
    await ask.getByText("Files named clash.txt, beside.txt already exist in", { exact: false }).waitFor();
    assert.equal(await ask.getByRole("button", { name: "Skip Existing" }).count(), 0);
    await ask.getByRole("button", { name: "Replace" }).click();
    await until(() => readFileSync(join(dir, "clash.txt"), "utf8") === "from the desk\n");
    assert.deepEqual(await app.finish(), []);
  });

  it("shows the network report with the sshd's own port, and refuses a target that could run more", async () => {
    const log = join(scratch, "diagnostics.log");
    for (const tool of ["ping", "curl", "dig", "traceroute"]) {
      world.addStub(tool, `#!/bin/sh\necho "${tool} $*" >> '${log}'\necho "${tool} ran"\n`);
    }
    const app = await openTab("Networking");
    const { page } = app;
    const sockets = page.getByLabel("Listening Sockets & Ports (ss -tulpn)");
    await sockets.getByText(`127.0.0.1:${world.sshd.port}`, { exact: false }).waitFor();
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
    const report = await world.invoke("get_security_audit", { serverId: server.id });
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
    const records = await world.invoke("get_access_history", { serverId: server.id, limit: 100 });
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
    await page.getByText(`User: ${server.username} · Host: ${server.host}:${server.port}`).waitFor();
    await page.getByRole("note").filter({ hasText: "Sample view: these sessions are fixed text" }).waitFor();
    assert.deepEqual(await app.finish(), []);
  });
});
