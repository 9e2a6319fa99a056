// Contrast of the first screens, the fleet and the settings in both themes, against the real
// dispatcher and the loopback sshd: axe-core's colour-contrast rule for text and our own check for
// icons, status symbols and chart labels (contrast.mjs, contrastWorld.mjs). The detail view's
// dialogs, a server still connecting and the Windows desktop tab are audited in
// contrastDialogs.test.mjs, the detail view's tabs and the terminal in contrastTabs.test.mjs and
// contrastTools.test.mjs.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { auditLog, useContrastWorld } from "./contrastWorld.mjs";
import { closedPort, worldSkipReason } from "./harness.mjs";

describe("contrast in both themes", { skip: worldSkipReason() }, () => {
  const c = useContrastWorld();
  const { t } = c;
  let world;
  const servers = {};
  const openPage = (server) => c.openPage(server);

  before(() => {
    world = c.world;
  });

  it("the splash, the welcome screen and every step of the add-server wizard", async () => {
    const log = auditLog();
    const { sshd } = world;
    const user = sshd.users.password;
    // The wizard meets the server's key as new, so its trust panel is audited too.
    world.setHostKeyListed(false);

    const held = await t.open({ realClock: "the splash is held at its first step by pausing the clock" });
    await held.page.clock.install();
    await held.page.clock.pauseAt(Date.now() + 1000);
    await held.load();
    await held.page.getByRole("status", { name: "Application loading" }).getByText("Opening local workspace...").waitFor();
    await log.screen(held.page, "splash", { within: '[aria-label="Application loading"]' });
    assert.deepEqual(await held.finish(), []);

    const app = await t.open();
    await app.start();
    const { page } = app;
    await page.getByRole("button", { name: "Add Your First Server" }).waitFor();
    await log.screen(page, "welcome");

    await page.getByRole("button", { name: "Add Your First Server" }).click();
    const wizard = page.getByRole("dialog", { name: "Add Server Wizard" });
    await wizard.getByLabel("Server Name *").waitFor();
    await log.screen(page, "wizard-1-empty");
    await wizard.getByLabel("Server Name *").fill("Contrast wizard");
    await wizard.getByLabel("Hostname / IP *").fill(sshd.host);
    const refused = await closedPort();
    await wizard.getByLabel("SSH Port *").fill(String(refused));
    await wizard.getByLabel("SSH Username *").fill(user.username);
    await log.screen(page, "wizard-1-details");
    await wizard.getByRole("button", { name: "Next: Authentication" }).click();
    await wizard.getByText('No standard SSH keys found in ~/.ssh/. Click "Generate New Ed25519 Key".').waitFor();
    await log.screen(page, "wizard-2-no-keys");
    await wizard.getByRole("button", { name: "Generate New Ed25519 Key" }).click();
    await wizard.getByLabel("Generated public key").waitFor();
    await log.screen(page, "wizard-2-key");
    await wizard.getByRole("button", { name: /^Password/ }).click();
    await wizard.getByLabel("Server Password").fill(user.password);
    await log.screen(page, "wizard-2-password");
    await wizard.getByRole("button", { name: "Next: Test Connection" }).click();
    await wizard.getByRole("button", { name: "Run Test" }).waitFor();
    await log.screen(page, "wizard-3-ready");
    await wizard.getByRole("button", { name: "Run Test" }).click();
    await wizard.getByRole("alert").getByText("Connection Refused", { exact: true }).waitFor();
    await log.screen(page, "wizard-3-error-card");

    await wizard.getByRole("button", { name: "Back" }).click();
    await wizard.getByRole("button", { name: "Back" }).click();
    await wizard.getByLabel("SSH Port *").fill(String(sshd.port));
    await wizard.getByRole("button", { name: "Next: Authentication" }).click();
    await wizard.getByRole("button", { name: "Next: Test Connection" }).click();
    // Trusted once under another key: the changed-key card with its way to remove the old one.
    await world.invoke("trust_host_key", {
      host: sshd.host,
      port: sshd.port,
      keyType: "ssh-ed25519",
      fingerprint: "SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo",
    });
    await wizard.getByRole("button", { name: "Run Test" }).click();
    await wizard.getByRole("button", { name: "Remove Old Key" }).waitFor();
    await log.screen(page, "wizard-3-host-key-changed");
    await wizard.getByRole("button", { name: "Remove Old Key" }).click();
    await wizard.getByLabel("Trust Host Key").waitFor();
    await log.screen(page, "wizard-3-trust-host-key");
    await wizard.getByLabel("Trust Host Key").getByRole("button", { name: "Trust & Continue" }).click();
    await wizard.getByLabel("Trust Host Key").waitFor({ state: "detached" });
    await wizard.getByText("Connection Successful").waitFor();
    await log.screen(page, "wizard-3-passed");
    await wizard.getByRole("button", { name: "Next: Finish" }).click();
    await wizard.getByText("Contrast wizard is ready!").waitFor();
    await log.screen(page, "wizard-4-finish");
    await page.keyboard.press("Escape");
    await wizard.waitFor({ state: "detached" });
    world.setHostKeyListed(true);

    log.finish("start");
    assert.deepEqual(await app.finish(), []);
  });

  it("the dashboard and sidebar with online, offline, waiting-for-trust and connecting servers, the palette and the shortcuts", async () => {
    servers.online = await world.addServer("password", { name: "Contrast online", pinned: true });
    servers.offline = await world.addServer("password", { name: "Contrast offline", port: await closedPort() });
    // The same sshd under a name whose key nobody trusted (ssh looks keys up by the name given).
    servers.untrusted = await world.addServer("password", { name: "Contrast untrusted", host: "localhost" });
    const log = auditLog();
    const { page, finish } = await openPage();
    const card = (server) => page.getByRole("article", { name: server.name });
    await card(servers.online).getByText("Online").first().waitFor();
    await card(servers.offline).getByText("Offline").first().waitFor();
    await card(servers.untrusted).getByText("Awaiting Trust").first().waitFor();
    await log.screen(page, "dashboard");

    const sidebar = page.getByRole("button", { name: "Collapse sidebar" });
    await sidebar.click();
    await page.getByRole("button", { name: "Expand sidebar" }).waitFor();
    await log.screen(page, "dashboard-sidebar-collapsed");
    await page.getByRole("button", { name: "Expand sidebar" }).click();

    await page.getByTitle("Search or Jump (Ctrl+K)").click();
    const palette = page.getByRole("dialog", { name: "Command Palette" });
    await palette.waitFor();
    await log.screen(page, "palette");
    await palette.getByRole("textbox").fill("contrast");
    await log.screen(page, "palette-matches");
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });

    await page.keyboard.press("?");
    const shortcuts = page.getByRole("dialog", { name: "Keyboard Shortcuts Cheat Sheet" });
    await shortcuts.waitFor();
    await log.screen(page, "shortcuts");
    await page.keyboard.press("Escape");
    await shortcuts.waitFor({ state: "detached" });

    log.finish("dashboard");
    assert.deepEqual(await finish(), []);
  });

  it("the settings view", async () => {
    const log = auditLog();
    const { page, finish } = await openPage();
    await page.getByRole("button", { name: "Settings", exact: true }).first().click();
    await page.getByRole("heading", { name: "Settings", exact: true }).waitFor();
    await log.screen(page, "settings");
    await page.getByRole("main").evaluate((m) => {
      for (const el of m.querySelectorAll("*")) if (el.scrollHeight > el.clientHeight + 1) el.scrollTop = el.scrollHeight;
    });
    await log.screen(page, "settings-end");
    log.finish("settings");
    assert.deepEqual(await finish(), []);
  });
});
