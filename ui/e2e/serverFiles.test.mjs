// The files tab's listing and transfers against the real dispatcher and the loopback sshd: a
// directory of awkward names, folders made and removed, uploads by the picker and by a drop,
// uploads that would replace a file (one the listing showed, and one made after it), a directory
// that cannot be listed, line breaks kept through the editor, names that are not UTF-8, and the
// home of root.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { nextDialog, screenshot, until, worldSkipReason } from "./harness.mjs";
import { AWKWARD, rowOf, useToolsWorld } from "./serverToolsWorld.mjs";

describe("files on the server in the page", { skip: worldSkipReason() }, () => {
  const tools = useToolsWorld();
  const { openTab, listDir } = tools;

  it("lists awkward names as named, and each one opens", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, tools.dir);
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
    // A filter that hides every entry says so; the folder is not empty.
    const entries = Number(await page.getByRole("table").getAttribute("aria-rowcount")) - 1;
    await page.getByLabel("Filter files").fill("no such name");
    await page.getByText("No matching files").waitFor();
    await page.getByText(`None of the ${entries} entries in ${tools.dir} has \u201cno such name\u201d in its name.`).waitFor();
    assert.equal(await page.getByText("Empty folder").count(), 0);
    await screenshot(page, "files-no-match-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await screenshot(page, "files-no-match-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await page.getByRole("button", { name: "Clear Filter" }).click();
    assert.equal(await page.getByLabel("Filter files").inputValue(), "");
    await rowOf(page, "sub dir").waitFor();

    // A directory opens as a listing.
    await rowOf(page, "sub dir").dblclick();
    await page.getByText("Empty folder").waitFor();
    assert.equal(await page.getByLabel("Path", { exact: true }).inputValue(), join(tools.dir, "sub dir"));
    await page.getByRole("button", { name: "Go up one folder" }).click();
    await page.getByRole("cell", { name: "edit me.conf" }).waitFor();
    await screenshot(page, "tab-files");
    assert.deepEqual(await app.finish(), []);
  });

  it("creates and deletes a folder, and uploads by the picker and by a drop, byte for byte", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, tools.dir);

    await page.getByRole("button", { name: "Folder", exact: true }).click();
    const create = page.getByRole("dialog", { name: "Create New Folder" });
    await create.getByLabel("Name").fill("  made here  ");
    await create.getByRole("button", { name: "Create" }).click();
    await rowOf(page, "made here").waitFor();
    assert.ok(existsSync(join(tools.dir, "made here")));

    await rowOf(page, "made here").hover();
    await page.getByRole("button", { name: "Delete made here" }).click();
    const confirm = page.getByRole("dialog", { name: "Confirm Deletion" });
    await confirm.getByText("All contents inside this directory will be removed.", { exact: false }).waitFor();
    await confirm.getByRole("button", { name: "Delete Permanently" }).click();
    await rowOf(page, "made here").waitFor({ state: "detached" });
    assert.equal(existsSync(join(tools.dir, "made here")), false);

    const one = randomBytes(200_000);
    const two = randomBytes(1234);
    writeFileSync(join(tools.scratch, "one.bin"), one);
    writeFileSync(join(tools.scratch, "two words.bin"), two);
    await page.getByTestId("upload-picker").setInputFiles([join(tools.scratch, "one.bin"), join(tools.scratch, "two words.bin")]);
    await rowOf(page, "two words.bin").waitFor();
    await rowOf(page, "one.bin").waitFor();
    assert.ok(readFileSync(join(tools.dir, "one.bin")).equals(one));
    assert.ok(readFileSync(join(tools.dir, "two words.bin")).equals(two));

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
    assert.deepEqual([...readFileSync(join(tools.dir, "dropped.bin"))], dropped);
    assert.equal(await page.getByText("Drop files here to upload").count(), 0);
    assert.deepEqual(await app.finish(), []);
  });

  it("says why a directory cannot be listed in the remote's own words, without the shell's", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, tools.dir);
    const missing = join(tools.dir, "not here");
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

  it("asks before an upload replaces files of the same name", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, tools.dir);
    const owner = tools.world.sshd.users.key.username;
    writeFileSync(join(tools.dir, "clash.txt"), "on the server\n");
    execFileSync("chown", [owner, join(tools.dir, "clash.txt")]);
    await page.getByRole("button", { name: "Refresh directory" }).click();
    await rowOf(page, "clash.txt").waitFor();
    const local = mkdtempSync(join(tools.scratch, "clash-"));
    writeFileSync(join(local, "clash.txt"), "from the desk\n");
    writeFileSync(join(local, "beside.txt"), "new one\n");
    const pick = () => page.getByTestId("upload-picker").setInputFiles([join(local, "clash.txt"), join(local, "beside.txt")]);
    const ask = page.getByRole("dialog", { name: "Replace Existing Files?" });

    await pick();
    await ask.getByText(`A file named clash.txt already exists in ${tools.dir}. Uploading replaces it.`).waitFor();
    await screenshot(page, "tab-files-replace");
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });
    assert.equal(readFileSync(join(tools.dir, "clash.txt"), "utf8"), "on the server\n");
    assert.equal(existsSync(join(tools.dir, "beside.txt")), false);

    await pick();
    await ask.getByRole("button", { name: "Skip Existing" }).click();
    await rowOf(page, "beside.txt").waitFor();
    assert.equal(readFileSync(join(tools.dir, "beside.txt"), "utf8"), "new one\n");
    assert.equal(readFileSync(join(tools.dir, "clash.txt"), "utf8"), "on the server\n");

    await pick();
    await ask.getByText("Files named clash.txt, beside.txt already exist in", { exact: false }).waitFor();
    assert.equal(await ask.getByRole("button", { name: "Skip Existing" }).count(), 0);
    await ask.getByRole("button", { name: "Replace" }).click();
    await until(() => readFileSync(join(tools.dir, "clash.txt"), "utf8") === "from the desk\n");
    assert.deepEqual(await app.finish(), []);
  });

  it("keeps CRLF and lone CR line breaks byte for byte through an edit and a save", async () => {
    const app = await openTab("Files");
    const { page } = app;
    const owner = tools.world.sshd.users.key.username;
    const files = [
      ["crlf.txt", "one\r\ntwo\r\nthree\r\n", "Xone\r\ntwo\r\nthree\r\n"],
      ["cr.txt", "one\rtwo\rthree\r", "Xone\rtwo\rthree\r"],
      ["mixed.txt", "one\r\ntwo\rthree\n", "Xone\r\ntwo\rthree\n"],
    ];
    for (const [name, bytes] of files) {
      writeFileSync(join(tools.dir, name), bytes);
      execFileSync("chown", [owner, join(tools.dir, name)]);
    }
    await listDir(app, tools.dir);
    for (const [name, , saved] of files) {
      await rowOf(page, name).dblclick();
      const editor = page.getByRole("dialog");
      const text = editor.getByLabel("File content");
      await editor.getByRole("heading", { name, exact: true }).waitFor();
      await text.focus();
      await page.keyboard.press("Control+Home");
      await page.keyboard.type("X");
      await editor.getByRole("button", { name: "Save Changes" }).click();
      await editor.getByText("Saved!").waitFor();
      assert.deepEqual([...readFileSync(join(tools.dir, name))], [...Buffer.from(saved)], name);
      await editor.getByRole("button", { name: "Close" }).click();
      await editor.waitFor({ state: "detached" });
    }
    assert.deepEqual(await app.finish(), []);
  });

  it("asks before an upload replaces a file made on the server after the listing", async () => {
    const app = await openTab("Files");
    const { page } = app;
    await listDir(app, tools.dir);
    const owner = tools.world.sshd.users.key.username;
    const local = mkdtempSync(join(tools.scratch, "late-"));
    writeFileSync(join(local, "late.txt"), "from the desk\n");
    // Made once the listing is on screen: the page cannot know of it.
    writeFileSync(join(tools.dir, "late.txt"), "made meanwhile\n");
    execFileSync("chown", [owner, join(tools.dir, "late.txt")]);
    assert.equal(await rowOf(page, "late.txt").count(), 0);

    await page.getByTestId("upload-picker").setInputFiles([join(local, "late.txt")]);
    const ask = page.getByRole("dialog", { name: "Replace Existing Files?" });
    await ask.getByText(`A file named late.txt already exists in ${tools.dir}. Uploading replaces it.`).waitFor();
    assert.equal(readFileSync(join(tools.dir, "late.txt"), "utf8"), "made meanwhile\n");
    await ask.getByRole("button", { name: "Replace" }).click();
    await until(() => readFileSync(join(tools.dir, "late.txt"), "utf8") === "from the desk\n");
    await rowOf(page, "late.txt").waitFor();
    assert.deepEqual(await app.finish(), []);
  });

  it("acts on a name that is not UTF-8 never through its valid twin's name", async () => {
    const app = await openTab("Files");
    const { page } = app;
    const owner = tools.world.sshd.users.key.username;
    const dir = join(tools.dir, "twins");
    mkdirSync(dir);
    const invalid = Buffer.concat([Buffer.from(`${dir}/twin-`), Buffer.from([0xff]), Buffer.from(".txt")]);
    writeFileSync(invalid, "the invalid one\n");
    writeFileSync(join(dir, "twin-\uFFFD.txt"), "the valid one\n");
    execFileSync("chown", ["-R", owner, dir]);
    await listDir(app, tools.dir);
    await rowOf(page, "twins").dblclick();
    const rows = rowOf(page, "twin-\uFFFD.txt");
    await until(async () => (await rows.count()) === 2, "both twins listed");
    const invalidRow = rows.filter({ hasText: "16 B" });
    const validRow = rows.filter({ hasText: "14 B" });
    // Only the row whose name is not what it shows says so.
    assert.equal(await invalidRow.getByText("(name not UTF-8)").count(), 1);
    assert.equal(await validRow.getByText("(name not UTF-8)").count(), 0);
    for (const theme of ["dark", "light"]) {
      await page.emulateMedia({ colorScheme: theme });
      await until(async () => (await page.evaluate(() => document.documentElement.classList.contains("dark"))) === (theme === "dark"), theme);
      await screenshot(page, `tab-files-not-utf8-${theme}`);
    }

    const refused = nextDialog(page);
    await invalidRow.dblclick();
    assert.equal(await refused, "Could not open file: its name is not UTF-8 text, so it cannot be named exactly here.");
    await invalidRow.hover();
    const deleteRefused = nextDialog(page);
    await invalidRow.getByRole("button", { name: "Delete twin-\uFFFD.txt" }).click();
    assert.equal(await deleteRefused, "Delete failed: its name is not UTF-8 text, so it cannot be named exactly here.");
    assert.equal(readFileSync(invalid, "utf8"), "the invalid one\n");
    assert.equal(readFileSync(join(dir, "twin-\uFFFD.txt"), "utf8"), "the valid one\n");

    await validRow.dblclick();
    const editor = page.getByRole("dialog");
    assert.equal(await editor.getByLabel("File content").inputValue(), "the valid one\n");
    await editor.getByRole("button", { name: "Close" }).click();
    await editor.waitFor({ state: "detached" });
    assert.deepEqual(await app.finish(), []);
  });

  it("takes root's quick link home to the home the Home button opens", async () => {
    const root = await tools.world.addServer("root", { name: "Root box" });
    const app = await tools.t.open();
    const { page, calls } = app;
    await app.openTab(root, "Files");
    const field = page.getByLabel("Path", { exact: true });
    await until(async () => (await calls.sent("list_directory")) > 0 && (await calls.waiting("list_directory")) === 0, "the first listing");
    assert.equal(await field.inputValue(), "/root");
    await page.getByRole("button", { name: "/tmp", exact: true }).click();
    await until(async () => (await field.inputValue()) === "/tmp", "the listing of /tmp");
    await page.getByRole("button", { name: "~", exact: true }).click();
    await until(async () => (await field.inputValue()) === "/root", "the home listing");
    assert.equal(await page.getByText("Failed to access directory").count(), 0);
    assert.deepEqual(await app.finish(), []);
  });
});
