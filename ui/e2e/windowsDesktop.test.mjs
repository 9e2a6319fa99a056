// The detail view's simulated Windows desktop in headless Chromium. The loopback sshd is a Linux
// machine, so no real server looks like Windows to the detail view: the page runs on the recording
// fake bridge with a server whose system information names Windows. The tab itself makes no call.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { installFakeBridge, launchBrowser, watchPage } from "./browser.mjs";
import { startServer } from "./server.mjs";
import { openDetailTab } from "./terminalScreen.mjs";
import { windowsReplies as REPLIES, windowsServer as server } from "./windowsBox.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const shotsDir = join(uiDir, "..", "build", "artifacts", "ui");

describe("simulated Windows desktop tab", () => {
  let site;
  let browser;
  before(async () => {
    site = await startServer(join(uiDir, "dist"));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });

  it("links to the native client with host and user percent-encoded, and stays on the page", async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(installFakeBridge, REPLIES);
    const watch = await watchPage(page, site.origin);
    await openDetailTab(page, site.origin, server, "Windows GUI (RDP)");
    const link = page.getByTitle("Open in Native Microsoft Remote Desktop");
    assert.equal(
      await link.getAttribute("href"),
      "rdp://full%20address=s:win%26co.example:3389&username=s:Jane%20Doe%26admin",
    );
    assert.equal(await link.getAttribute("target"), null);
    await assert.doesNotReject(page.getByText("127 GB").waitFor());
    await page.getByTitle("Task Manager", { exact: true }).click();
    await assert.doesNotReject(page.getByText("12.3%").waitFor());

    await page.getByTitle("Windows PowerShell").click();
    const shell = page.getByRole("dialog", { name: "Administrator: Windows PowerShell (Remote Session)" });
    await shell.getByLabel("PowerShell input").fill("ipconfig");
    await shell.getByLabel("PowerShell input").press("Enter");
    await assert.doesNotReject(shell.getByText(/Default Gateway .*: win&co\.1/).waitFor({ state: "attached" }));
    mkdirSync(shotsDir, { recursive: true });
    await page.screenshot({ path: join(shotsDir, "windows-desktop.png") });

    await page.getByRole("button", { name: "Fullscreen" }).click();
    await page.getByTitle("Start Menu", { exact: true }).click();
    await page.screenshot({ path: join(shotsDir, "windows-desktop-fullscreen.png") });
    assert.deepEqual(await watch.finish(), []);
  });
});
