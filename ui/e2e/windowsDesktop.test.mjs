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

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const shotsDir = join(uiDir, "..", "build", "artifacts", "ui");

const server = {
  id: "win-1",
  name: "Win Box",
  host: "win&co.example",
  port: 22,
  username: "Jane Doe&admin",
  auth_type: "password",
  key_path: null,
  group_name: null,
  color_tag: null,
  pinned: false,
  os_type: null,
  created_at: "2026-01-01T00:00:00Z",
  last_accessed_at: null,
};

const REPLIES = {
  get_app_settings: {
    resolve: {
      theme: "dark",
      density: "comfortable",
      font_size: 13,
      skip_launch_animation: true,
      reduce_motion: false,
      prewarm_pinned_servers: false,
      terminal_font: "JetBrains Mono",
      terminal_font_size: 13,
      terminal_scrollback: 10000,
      terminal_safety_mode: true,
      metrics_refresh_interval_ms: 2000,
      metrics_retention_days: 30,
    },
  },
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
  get_live_metrics: {
    resolve: {
      timestamp: "2026-01-01T00:00:00Z",
      cpu_percent: 12.34,
      ram_used_bytes: 2 * 1024 ** 3,
      ram_total_bytes: 8 * 1024 ** 3,
      ram_percent: 25,
      swap_used_bytes: 0,
      swap_total_bytes: 0,
      disk_used_bytes: 40 * 1024 ** 3,
      disk_total_bytes: 127 * 1024 ** 3,
      disk_percent: 31.5,
      net_rx_bytes_per_sec: 0,
      net_tx_bytes_per_sec: 0,
      load_avg_1m: 0.1,
      load_avg_5m: 0.1,
      load_avg_15m: 0.1,
      process_count: 80,
    },
  },
};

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
    mkdirSync(shotsDir, { recursive: true });
    await page.screenshot({ path: join(shotsDir, "windows-desktop.png") });

    await page.getByRole("button", { name: "Fullscreen" }).click();
    assert.equal(await note.isVisible(), true);
    await page.getByTitle("Start Menu", { exact: true }).click();
    await page.screenshot({ path: join(shotsDir, "windows-desktop-fullscreen.png") });
    assert.deepEqual(await watch.finish(), []);
  });
});
