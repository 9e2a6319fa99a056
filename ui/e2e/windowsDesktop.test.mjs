// The detail view's simulated Windows desktop in headless Chromium. The loopback sshd is a Linux
// machine, so no real server looks like Windows to the detail view: the page runs on the recording
// fake bridge with a server whose system information names Windows. The tab itself makes no call.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { FAKE_METRICS, FAKE_SETTINGS, fakeServer, screenshot, useSite } from "./harness.mjs";

const server = fakeServer({ id: "win-1", name: "Win Box", host: "win&co.example", username: "Jane Doe&admin" });

const REPLIES = {
  get_app_settings: { resolve: { ...FAKE_SETTINGS, theme: "dark", skip_launch_animation: true, prewarm_pinned_servers: false } },
  get_servers: { resolve: [server] },
  has_secret: { resolve: true },
  get_system_info: {
    resolve: {
      hostname: "WINBOX01",
      os_name: "Windows Server 2022 Datacenter",
      os_version: "21H2",
      kernel: "10.0.20348",
      arch: "x86_64",
      uptime_seconds: 3600,
      cpu_model: "Virtual CPU",
      cpu_cores: 4,
      ram_total_bytes: 8 * 1024 ** 3,
      disk_total_bytes: 127 * 1024 ** 3,
      disk_used_bytes: 40 * 1024 ** 3,
      primary_ip: "10.0.0.5",
    },
  },
  get_live_metrics: { resolve: FAKE_METRICS },
};

describe("simulated Windows desktop tab", () => {
  const t = useSite();

  it("links to the native client with host and user percent-encoded, and stays on the page", async () => {
    const app = await t.open({ replies: REPLIES });
    const { page } = app;
    await app.openTab(server, "Windows GUI (RDP)");
    const link = page.getByTitle("Open in Native Microsoft Remote Desktop");
    assert.equal(
      await link.getAttribute("href"),
      "rdp://full%20address=s:win%26co.example:3389&username=s:Jane%20Doe%26admin",
    );
    assert.equal(await link.getAttribute("target"), null);
    // Said to be a simulation, in view above the desktop, full screen included.
    const note = page.getByRole("note").filter({ hasText: "Simulation: this desktop is drawn by the console" });
    await note.waitFor();
    await assert.doesNotReject(page.getByText("127 GB").waitFor());
    await page.getByTitle("Task Manager", { exact: true }).click();
    await assert.doesNotReject(page.getByText("12.3%").waitFor());

    await page.getByTitle("Windows PowerShell").click();
    const shell = page.getByRole("dialog", { name: "Administrator: Windows PowerShell (Remote Session)" });
    await shell.getByLabel("PowerShell input").fill("ipconfig");
    await shell.getByLabel("PowerShell input").press("Enter");
    await assert.doesNotReject(shell.getByText(/Default Gateway .*: win&co\.1/).waitFor({ state: "attached" }));
    await screenshot(page, "windows-desktop");

    await page.getByRole("button", { name: "Fullscreen" }).click();
    assert.equal(await note.isVisible(), true);
    await page.getByTitle("Start Menu", { exact: true }).click();
    await screenshot(page, "windows-desktop-fullscreen");
    assert.deepEqual(await app.finish(), []);
  });

  // With the Windows tab the strip holds twelve tabs: at 1280x800 each is still wholly in view
  // (none cut at an edge or scrolled off), whichever tab is selected, and clicking it selects it.
  it("keeps every tab of the strip wholly in view at 1280x800 with the Windows tab present", async () => {
    const app = await t.open({ replies: REPLIES });
    const { page } = app;
    await app.openTab(server, "Windows GUI (RDP)");
    const strip = page.getByRole("navigation", { name: "Server Tabs" });
    const labels = await strip.getByRole("button").allInnerTexts();
    assert.equal(labels.length, 12);
    assert.equal(labels[0], "Overview");
    const clipped = () =>
      strip.evaluate((nav) => {
        const box = nav.getBoundingClientRect();
        return [...nav.querySelectorAll("button")]
          .filter((b) => {
            const r = b.getBoundingClientRect();
            return r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5;
          })
          .map((b) => b.innerText);
      });
    for (const label of labels) {
      assert.deepEqual(await clipped(), [], `with ${JSON.stringify(label)} to be clicked`);
      await strip.getByRole("button", { name: label, exact: true }).click({ trial: true });
      await app.selectTab(label);
      assert.equal(await strip.getByRole("button", { name: label, exact: true }).getAttribute("aria-current"), "page");
    }
    await app.selectTab("Windows GUI (RDP)");
    await screenshot(page, "windows-tab-strip");
    // The tools' own reads have no answer on this bridge; only they may fail.
    assert.deepEqual((await app.finish()).filter((p) => !/: unexpected command get_/.test(p)), []);
  });
});
