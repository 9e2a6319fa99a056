// Contrast of the detail view's dialogs, of a server still connecting and of the Windows desktop
// tab in both themes (see contrast.test.mjs for the audit and the other screens).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { before, describe, it } from "node:test";
import { auditLog, shotsDir, useContrastWorld } from "./contrastWorld.mjs";
import { FAKE_METRICS, FAKE_SETTINGS, fakeServer, useSite, worldSkipReason } from "./harness.mjs";

describe("contrast of the detail view's dialogs and a connecting server in both themes", { skip: worldSkipReason() }, () => {
  const c = useContrastWorld();
  let world;
  let silent;
  const openPage = (server) => c.openPage(server);

  before(() => {
    world = c.world;
    silent = c.silent;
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
    // Trusted once under another key: the changed-key result with its way to remove the old one.
    // Removed, the retest meets the key the user's known_hosts lists and fails at the login again.
    await world.invoke("trust_host_key", {
      host: wrong.host,
      port: wrong.port,
      keyType: "ssh-ed25519",
      fingerprint: "SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo",
    });
    await edit.getByRole("button", { name: "Test SSH Connection Now" }).click();
    const removeOldKey = edit.getByRole("button", { name: "Remove Old Key" });
    await removeOldKey.waitFor();
    await log.screen(page, "dialog-edit-host-key-changed");
    await removeOldKey.click();
    await removeOldKey.waitFor({ state: "detached" });
    await edit.getByRole("status", { name: "Connection test result" }).waitFor();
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

  it("a server still connecting: its dashboard card and its Overview while the first probe waits", async () => {
    const log = auditLog();
    const hung = await world.addServer("password", { name: "Contrast connecting", port: silent.port });
    try {
      // ssh waits on the silent port until it closes; should the state end all the same, the look
      // is taken again on a fresh page.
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
      silent.hangUp();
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
