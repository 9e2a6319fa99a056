// The detail view's simulated Windows desktop in headless Chromium against the real dispatcher:
// reached as a user reaches it, its link to the native client percent-encodes host and user.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser, watchPage } from "./browser.mjs";
import { startWorld, worldSkipReason } from "./world.mjs";
import { openDetailTab } from "./terminalScreen.mjs";

const repoDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const shotsDir = join(repoDir, "build", "artifacts", "ui");

describe("simulated Windows desktop tab", { skip: worldSkipReason() }, () => {
  let world;
  let browser;
  before(async () => {
    world = await startWorld();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  it("links to the native client with host and user percent-encoded, and stays on the page", async () => {
    // Not a reachable machine: the tab itself makes no call, the detail view's polls fail quietly.
    const server = world.serverRecord("password", {
      name: "Win Box",
      host: "win&co.example",
      username: "Jane Doe&admin",
      os_type: "windows",
    });
    await world.invoke("save_server", { server });
    const page = await browser.context.newPage();
    const watch = await watchPage(page, world.origin);
    await openDetailTab(page, world.origin, server, "Windows GUI (RDP)");
    const link = page.getByTitle("Open in Native Microsoft Remote Desktop");
    assert.equal(
      await link.getAttribute("href"),
      "rdp://full%20address=s:win%26co.example:3389&username=s:Jane%20Doe%26admin",
    );
    await page.getByTitle("Windows PowerShell").click();
    const shell = page.getByRole("dialog", { name: "Administrator: Windows PowerShell (Remote Session)" });
    await shell.getByLabel("PowerShell input").fill("ipconfig");
    await shell.getByLabel("PowerShell input").press("Enter");
    await assert.doesNotReject(shell.getByText(/Default Gateway .*: win&co\.1/).waitFor());
    mkdirSync(shotsDir, { recursive: true });
    await page.screenshot({ path: join(shotsDir, "windows-desktop.png") });
    await page.getByRole("button", { name: "Fullscreen" }).click();
    await page.screenshot({ path: join(shotsDir, "windows-desktop-fullscreen.png") });
    const problems = (await watch.finish()).filter((p) => !p.startsWith("console error:"));
    assert.deepEqual(problems, []);
  });
});
