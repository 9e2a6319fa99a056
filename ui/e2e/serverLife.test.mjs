// A server's life through the page, against the real dispatcher and the loopback sshd: added
// through the wizard (connection test, host key trust), watched on the Overview, edited and
// retested, a refused login mended, and deleted. Its password, power actions and SSH command
// line: serverCare.test.mjs.
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync } from "node:fs";
import os from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { closedPort, screenshot, until, worldSkipReason } from "./harness.mjs";
import { row, useServerLife } from "./serverLifeWorld.mjs";

// A server's status badge on its dashboard card.
const cardStatus = (page, server, label) =>
  page.getByRole("article", { name: server.name }).getByRole("status", { name: `Server status: ${label}` });

// Opens the server's Edit dialog and starts its connection test; the dialog.
async function testInEditDialog(app, server) {
  await app.showServer(server);
  await app.page.getByRole("button", { name: "Edit", exact: true }).click();
  const dialog = app.page.getByRole("dialog", { name: "Edit Server Details" });
  await dialog.getByRole("button", { name: "Test SSH Connection Now" }).click();
  return dialog;
}

describe("a server's life in the page", { skip: worldSkipReason() }, () => {
  const life = useServerLife();
  const { openPage } = life;

  it("adds a password server through the wizard: failed test, real host key trusted before any login, one record saved", async () => {
    const { sshd } = life.world;
    const user = sshd.users.password;
    // A new user's machine: the server's key is listed nowhere.
    life.world.setHostKeyListed(false);
    const refused = await closedPort();
    const app = await openPage();
    const { page } = app;

    await page.getByRole("button", { name: "Add Your First Server" }).click();
    const wizard = page.getByRole("dialog", { name: "Add Server Wizard" });
    await wizard.getByLabel("Server Name *").fill("Loopback wizard");
    await wizard.getByLabel("Hostname / IP *").fill(`  ${sshd.host} `);
    assert.equal(await wizard.getByLabel("Hostname / IP *").inputValue(), sshd.host);
    await wizard.getByLabel("SSH Port *").fill(String(refused));
    await wizard.getByLabel("SSH Username *").fill(user.username);
    await screenshot(page, "wizard-1-details");
    await wizard.getByRole("button", { name: "Next: Authentication" }).click();

    // A fresh home has no keys; a generated one goes to the head of the list, selected.
    await wizard.getByText('No standard SSH keys found in ~/.ssh/. Click "Generate New Ed25519 Key".').waitFor();
    await wizard.getByRole("button", { name: "Generate New Ed25519 Key" }).click();
    const generated = wizard.getByRole("button", { name: /id_ed25519_vc_\d{4}/ });
    await generated.waitFor();
    assert.match(await generated.innerText(), /● Selected/);
    assert.match(await wizard.getByLabel("Generated public key").innerText(), new RegExp(`^ssh-ed25519 \\S+ ${user.username}@${sshd.host}`));
    await screenshot(page, "wizard-2-key");

    await wizard.getByRole("button", { name: /^Password/ }).click();
    await wizard.getByLabel("Server Password").fill(user.password);
    await screenshot(page, "wizard-2-password");
    await wizard.getByRole("button", { name: "Next: Test Connection" }).click();

    // The refused port: the steps and the diagnostic card with its technical details.
    await wizard.getByText(`Testing handshake to ${user.username}@${sshd.host}:${refused}`).waitFor();
    await wizard.getByRole("button", { name: "Run Test" }).click();
    const card = wizard.getByRole("alert");
    await card.getByText("Connection Refused", { exact: true }).waitFor();
    await card.getByText(`Connection refused on ${sshd.host}:${refused}.`).waitFor();
    assert.equal(await wizard.getByRole("button", { name: "Next: Finish" }).isDisabled(), true);
    await screenshot(page, "wizard-3-error-card");
    await card.getByRole("button", { name: "Copy Diagnostics" }).click();
    await card.getByText("Copied", { exact: true }).waitFor();
    const expected = await life.world.invoke("test_ssh_connection", {
      host: sshd.host,
      port: refused,
      username: user.username,
      authType: "password",
      keyPath: null,
      password: null,
      serverId: null,
    });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected.error.technical_details);

    // Back to the details for the right port; the password stays typed while the dialog is open.
    await wizard.getByRole("button", { name: "Back" }).click();
    await wizard.getByRole("button", { name: "Back" }).click();
    await wizard.getByLabel("SSH Port *").fill(String(sshd.port));
    await wizard.getByRole("button", { name: "Next: Authentication" }).click();
    assert.equal(await wizard.getByLabel("Server Password").inputValue(), user.password);
    await wizard.getByRole("button", { name: "Next: Test Connection" }).click();
    await wizard.getByRole("button", { name: "Run Test" }).click();

    // The test stops at the host key: the panel shows the server's own key, exactly as
    // ssh-keygen prints its fingerprint, nothing has logged in, and there is no finishing yet.
    const fingerprint = sshd.host_key_fingerprint_line.trim().split(/\s+/)[1];
    assert.match(fingerprint, /^SHA256:/);
    const panel = wizard.getByLabel("Trust Host Key");
    await panel.getByText(`The authenticity of host \`${sshd.host}\` cannot be established. Key fingerprint:`).waitFor();
    assert.equal(await panel.getByTestId("host-key-fingerprint").innerText(), fingerprint);
    await wizard.getByText(/^SSH Protocol banner: SSH-2\.0-/).waitFor();
    assert.equal(await wizard.getByText(/Authenticating as|Credentials accepted/).count(), 0);
    assert.equal(await wizard.getByText("Connection Successful").count(), 0);
    assert.equal(await wizard.getByRole("button", { name: "Next: Finish" }).isDisabled(), true);
    assert.deepEqual(await life.world.invoke("list_known_hosts"), []);
    await screenshot(page, "wizard-3-trust-host-key");

    // Trusted: the same dialog goes on to log in.
    await panel.getByRole("button", { name: "Trust & Continue" }).click();
    await panel.waitFor({ state: "detached" });
    await wizard.getByText(`Credentials accepted for \`${user.username}\``).waitFor();
    await wizard.getByText("Connection Successful").waitFor();
    // The RAM cell shows what the probe read, the same memory as the step line above it.
    const stepLine = await wizard.getByRole("list", { name: "Connection test steps" }).getByText(/ GB RAM/).innerText();
    const ramCell = await wizard.locator('dt:has-text("RAM") + dd').innerText();
    assert.match(ramCell, /^\d+(\.\d+)? GB$/);
    assert.equal(`${Math.round(parseFloat(ramCell))} GB RAM`, stepLine.match(/\d+ GB RAM/)[0]);
    assert.equal(Math.round(parseFloat(ramCell)), Math.round(os.totalmem() / 2 ** 30));
    await screenshot(page, "wizard-3-test-passed");
    const known = await life.world.invoke("list_known_hosts");
    assert.deepEqual(
      known.map((k) => [k.host, k.port, k.fingerprint]),
      [[sshd.host, sshd.port, fingerprint]],
    );

    await wizard.getByRole("button", { name: "Next: Finish" }).click();
    await wizard.getByText("Loopback wizard is ready!").waitFor();
    await screenshot(page, "wizard-4-finish");
    // One save however fast the clicks come.
    await wizard.getByRole("button", { name: "Save & Connect Server" }).dblclick();
    await wizard.waitFor({ state: "detached" });

    await page.getByRole("heading", { level: 1, name: "Loopback wizard" }).waitFor();
    const saved = (await life.world.invoke("get_servers")).filter((s) => s.name === "Loopback wizard");
    assert.equal(saved.length, 1);
    const [server] = saved;
    assert.match(server.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(
      [server.host, server.port, server.username, server.auth_type, server.key_path, server.group_name],
      [sshd.host, sshd.port, user.username, "password", null, null],
    );
    assert.equal(await life.world.invoke("has_secret", { keyRef: `server_${server.id}_pwd` }), true);
    // It is listed, and it connects with the stored password.
    await page.getByTitle(`Loopback wizard (${sshd.host})`).first().waitFor();
    await page.getByTestId("connection-indicator").getByText("Connected · Live Telemetry").waitFor();

    life.world.setHostKeyListed(true);
    assert.deepEqual(await app.finish(), []);
  });

  it("polls the Overview every two seconds while visible, and not at all while hidden", async () => {
    // Disk use that moves with every call, so two polls never show the same figure.
    const counter = mkdtempSync(join(life.scratch, "df-"));
    chmodSync(counter, 0o777);
    life.world.addStub(
      "df",
      `#!/bin/sh\nn=$(cat '${counter}/n' 2>/dev/null || echo 0); echo $((n + 1)) > '${counter}/n'\n` +
        'u=$(( ( n % 40 + 10 ) * 1048576 ))\n' +
        'echo "Filesystem 1024-blocks Used Available Capacity Mounted on"\n' +
        'echo "/dev/vc0 104857600 $u $(( 104857600 - u )) 1% /"\n',
    );
    const server = await life.world.addServer("password", { name: "Loopback overview", pinned: true });
    const app = await openPage();
    const { page, calls } = app;
    await app.showServer(server);

    await page.getByTestId("connection-indicator").getByText("Connected · Live Telemetry").waitFor();
    const storage = page.getByRole("region", { name: "Storage" });
    const used = row(storage, "Used");
    await until(async () => /GiB$/.test(await used.innerText()));
    const first = await used.innerText();
    // Two seconds of page time bring the next poll.
    await app.stepClock(2_000, async () => (await used.innerText()) !== first, "the next poll's figure");
    assert.notEqual(await row(page.getByRole("region", { name: "CPU" }), "Used").innerText(), "—");
    assert.match(await row(page.getByRole("region", { name: "System Information" }), "Kernel").innerText(), /\S/);
    await screenshot(page, "overview-light");
    await page.emulateMedia({ colorScheme: "dark" });
    // The theme's colour transitions end before the picture (endless ones like the pulse aside).
    await page.waitForFunction(() =>
      document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
    );
    await screenshot(page, "overview-dark");
    await page.emulateMedia({ colorScheme: "light" });

    // Poll calls are the metrics calls of this server that a tick of the two-second timer starts
    // (the root's 8000 ms refresh asks for them too, on ticks of its own).
    const polls = async () =>
      (await app.recorded()).ticks.filter(
        (t) => t.period === 2000 && t.calls.some((c) => c.cmd === "get_live_metrics" && c.serverId === server.id),
      ).length;
    const setHidden = (hidden) =>
      page.evaluate((h) => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
        Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
        document.dispatchEvent(new Event("visibilitychange"));
      }, hidden);
    await setHidden(true);
    await calls.idle();
    const hiddenFrom = await polls();
    await page.clock.runFor(10_000);
    await calls.idle();
    assert.equal(await polls(), hiddenFrom);

    await setHidden(false);
    await app.stepClock(2_000, async () => (await polls()) > hiddenFrom, "a poll once visible again");
    assert.deepEqual(await app.finish(), []);
  });

  it("retests an edited port: the refused connection is named; the right port is saved back", async () => {
    const { sshd } = life.world;
    const server = await life.world.addServer("password", { name: "Loopback edit" });
    const refused = await closedPort();
    const app = await openPage();
    const { page } = app;
    await app.showServer(server);

    await page.getByRole("button", { name: "Edit", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Edit Server Details" });
    assert.equal(await dialog.getByLabel("SSH Port *").inputValue(), String(sshd.port));
    await dialog.getByLabel("SSH Port *").fill(String(refused));
    await dialog.getByRole("button", { name: "Test SSH Connection Now" }).click();
    const banner = dialog.getByRole("status", { name: "Connection test result" });
    await banner.getByText(`Connection refused on ${sshd.host}:${refused}.`).waitFor();
    await screenshot(page, "edit-refused");

    await dialog.getByLabel("SSH Port *").fill(String(sshd.port));
    await dialog.getByRole("button", { name: "Test SSH Connection Now" }).click();
    await banner.getByText("SSH Connection Verified: Credentials and server responded successfully!").waitFor();
    await dialog.getByLabel("Server Friendly Name *").fill("Loopback edited");
    await dialog.getByRole("button", { name: "Save Changes" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("status", { name: "Notice" }).getByText("Server details updated successfully.").waitFor();
    await page.getByRole("heading", { level: 1, name: "Loopback edited" }).waitFor();

    const stored = (await life.world.invoke("get_servers")).find((s) => s.id === server.id);
    assert.deepEqual([stored.name, stored.port, stored.auth_type], ["Loopback edited", sshd.port, "password"]);
    assert.deepEqual(await app.finish(), []);
  });

  it("keeps the chosen system: a server made Windows Server keeps its desktop tab and its choice after a reload", async () => {
    const server = await life.world.addServer("password", { name: "Loopback kind" });
    const app = await openPage();
    const { page } = app;
    await app.showServer(server);
    const tabs = page.getByRole("navigation", { name: "Server Tabs" });
    const desktop = tabs.getByRole("button", { name: "Windows GUI (RDP)", exact: true });
    assert.equal(await desktop.count(), 0);

    await page.getByRole("button", { name: "Edit", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Edit Server Details" });
    await dialog.getByRole("button", { name: /Windows Server/ }).click();
    await dialog.getByRole("button", { name: "Save Changes" }).click();
    await dialog.waitFor({ state: "detached" });
    await desktop.waitFor();

    await page.reload();
    await app.afterSplash();
    await app.showServer(server);
    await desktop.waitFor();
    await page.getByRole("button", { name: "Edit", exact: true }).click();
    assert.equal(await dialog.getByRole("button", { name: /Windows Server/ }).getAttribute("aria-pressed"), "true");
    assert.equal(await dialog.getByRole("button", { name: /Linux Server/ }).getAttribute("aria-pressed"), "false");
    const stored = (await life.world.invoke("get_servers")).find((s) => s.id === server.id);
    assert.equal(stored.os_type, "windows");
    assert.deepEqual(await app.finish(), []);
  });

  it("waits for trust on the dashboard while nobody trusted a saved server's key; its Edit dialog's test shows the key, and trusting it connects", async () => {
    const { sshd } = life.world;
    const fingerprint = sshd.host_key_fingerprint_line.trim().split(/\s+/)[1];
    // The wizard's test above trusted the key: removed again, and listed nowhere else.
    await life.world.invoke("remove_known_host", { host: sshd.host, port: sshd.port });
    assert.deepEqual(await life.world.invoke("list_known_hosts"), []);
    life.world.setHostKeyListed(false);
    const server = await life.world.addServer("password", { name: "Loopback untrusted" });
    const app = await openPage();
    const { page } = app;
    try {
      await app.start();
      await cardStatus(page, server, "Awaiting Trust").waitFor();
      await screenshot(page, "dashboard-awaiting-trust");

      const dialog = await testInEditDialog(app, server);
      const panel = dialog.getByLabel("Trust Host Key");
      await panel.getByTestId("host-key-fingerprint").waitFor();
      assert.equal(await panel.getByTestId("host-key-fingerprint").innerText(), fingerprint);
      assert.equal(await dialog.getByRole("status", { name: "Connection test result" }).count(), 0);
      await panel.scrollIntoViewIfNeeded();
      await screenshot(page, "edit-trust-host-key");

      await panel.getByRole("button", { name: "Trust & Continue" }).click();
      await dialog
        .getByRole("status", { name: "Connection test result" })
        .getByText("SSH Connection Verified: Credentials and server responded successfully!")
        .waitFor();
      assert.equal(await panel.count(), 0);
      const known = await life.world.invoke("list_known_hosts");
      assert.deepEqual(known.map((k) => [k.host, k.port, k.fingerprint]), [[sshd.host, sshd.port, fingerprint]]);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await app.stepClock(
        2_000,
        async () => (await page.getByTestId("connection-indicator").innerText()).includes("Connected · Live Telemetry"),
        "the next poll logging in",
      );
    } finally {
      life.world.setHostKeyListed(true);
    }
    // The detail view's loads before the trust went to the console with its own prefix and the
    // reason to trust the key, and nothing else did.
    for (const p of await app.finish()) {
      assert.match(p, /^console error: Failed to load live server details: Host key not trusted: /);
    }
  });

  // A key trusted once, when the server had another: the console's table holds a fingerprint the
  // sshd no longer presents, and the user's own known_hosts lists nothing.
  const OLD_FINGERPRINT = "SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo";
  const trustOldKey = async () => {
    const { sshd } = life.world;
    await life.world.invoke("remove_known_host", { host: sshd.host, port: sshd.port });
    await life.world.invoke("trust_host_key", {
      host: sshd.host,
      port: sshd.port,
      keyType: "ssh-ed25519",
      fingerprint: OLD_FINGERPRINT,
    });
    life.world.setHostKeyListed(false);
  };
  const trustedFingerprints = async () =>
    (await life.world.invoke("list_known_hosts")).map((k) => [k.host, k.port, k.fingerprint]);
  const shotInBothThemes = async (page, name) => {
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      await until(async () => (await page.evaluate(() => document.documentElement.classList.contains("dark"))) === (theme === "dark"));
      await screenshot(page, `${name}-${theme}`);
    }
    await page.emulateMedia({ colorScheme: "light" });
  };

  it("a changed host key in the wizard: the mismatch card removes the old key, and the new one is trusted like a first one", async () => {
    const { sshd } = life.world;
    const user = sshd.users.password;
    const fingerprint = sshd.host_key_fingerprint_line.trim().split(/\s+/)[1];
    await trustOldKey();
    const app = await openPage();
    const { page } = app;
    try {
      await page.getByRole("button", { name: "Add Server", exact: true }).first().click();
      const wizard = page.getByRole("dialog", { name: "Add Server Wizard" });
      await wizard.getByLabel("Server Name *").fill("Loopback changed key");
      await wizard.getByLabel("Hostname / IP *").fill(sshd.host);
      await wizard.getByLabel("SSH Port *").fill(String(sshd.port));
      await wizard.getByLabel("SSH Username *").fill(user.username);
      await wizard.getByRole("button", { name: "Next: Authentication" }).click();
      await wizard.getByRole("button", { name: /^Password/ }).click();
      await wizard.getByLabel("Server Password").fill(user.password);
      await wizard.getByRole("button", { name: "Next: Test Connection" }).click();
      await wizard.getByRole("button", { name: "Run Test" }).click();

      // The diagnostic as it was, with both fingerprints; nothing logged in.
      const card = wizard.getByRole("alert");
      await card.getByText("HOST KEY VERIFICATION FAILED", { exact: true }).waitFor();
      await card.getByText(`The host key for ${sshd.host} has changed from what was previously trusted!`).waitFor();
      assert.equal(await wizard.getByText(/Authenticating as|Credentials accepted/).count(), 0);
      assert.equal(await wizard.getByLabel("Trust Host Key").count(), 0);
      assert.equal(await wizard.getByRole("button", { name: "Next: Finish" }).isDisabled(), true);
      await card.getByRole("button", { name: "Copy Diagnostics" }).click();
      assert.equal(
        await page.evaluate(() => navigator.clipboard.readText()),
        `Expected fingerprint: ${OLD_FINGERPRINT}\nActual fingerprint:   ${fingerprint}`,
      );
      await shotInBothThemes(page, "wizard-3-host-key-changed");

      // Removed: gone from the console's table, and the test meets the real key as a new one.
      await card.getByRole("button", { name: "Remove Old Key" }).click();
      const panel = wizard.getByLabel("Trust Host Key");
      await panel.getByTestId("host-key-fingerprint").waitFor();
      assert.equal(await panel.getByTestId("host-key-fingerprint").innerText(), fingerprint);
      assert.equal(await wizard.getByText("HOST KEY VERIFICATION FAILED").count(), 0);
      assert.equal(await wizard.getByText(/Authenticating as|Credentials accepted/).count(), 0);
      assert.deepEqual(await trustedFingerprints(), []);

      await panel.getByRole("button", { name: "Trust & Continue" }).click();
      await wizard.getByText(`Credentials accepted for \`${user.username}\``).waitFor();
      await wizard.getByText("Connection Successful").waitFor();
      assert.deepEqual(await trustedFingerprints(), [[sshd.host, sshd.port, fingerprint]]);
      await page.keyboard.press("Escape");
      await wizard.waitFor({ state: "detached" });
    } finally {
      life.world.setHostKeyListed(true);
    }
    assert.deepEqual(await app.finish(), []);
  });

  it("a changed host key in the Edit dialog: its test offers to remove the old key, then shows the new one for trust", async () => {
    const { sshd } = life.world;
    const fingerprint = sshd.host_key_fingerprint_line.trim().split(/\s+/)[1];
    await trustOldKey();
    const server = await life.world.addServer("password", { name: "Loopback key changed" });
    const app = await openPage();
    const { page } = app;
    try {
      const dialog = await testInEditDialog(app, server);
      const banner = dialog.getByRole("status", { name: "Connection test result" });
      await banner.getByText(`The host key for ${sshd.host} has changed from what was previously trusted!`).waitFor();
      await banner.scrollIntoViewIfNeeded();
      await shotInBothThemes(page, "edit-host-key-changed");

      await banner.getByRole("button", { name: "Remove Old Key" }).click();
      const panel = dialog.getByLabel("Trust Host Key");
      await panel.getByTestId("host-key-fingerprint").waitFor();
      assert.equal(await panel.getByTestId("host-key-fingerprint").innerText(), fingerprint);
      assert.equal(await banner.count(), 0);
      assert.deepEqual(await trustedFingerprints(), []);

      await panel.getByRole("button", { name: "Trust & Continue" }).click();
      await banner.getByText("SSH Connection Verified: Credentials and server responded successfully!").waitFor();
      assert.deepEqual(await trustedFingerprints(), [[sshd.host, sshd.port, fingerprint]]);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    } finally {
      life.world.setHostKeyListed(true);
    }
    // The detail view's loads while the old key was trusted were refused for it, and nothing
    // else went wrong.
    for (const p of await app.finish()) {
      assert.match(p, /^console error: Failed to load live server details: Host key (changed|not trusted): /);
    }
  });

  it("a terminal of a server whose key nobody trusted ends with the advice on trusting it", async () => {
    const { sshd } = life.world;
    await life.world.invoke("remove_known_host", { host: sshd.host, port: sshd.port });
    life.world.setHostKeyListed(false);
    const server = await life.world.addServer("password", { name: "Loopback untrusted terminal" });
    const app = await openPage();
    const { page } = app;
    try {
      await app.openTerminal(server);
      const pane = page.getByTestId("terminal-host").first();
      await page.waitForFunction(
        (el) => /\[Session closed - exit code 255\]/.test(el.vcTerminal?.text() ?? ""),
        await pane.elementHandle(),
      );
      // Read without white space: the terminal wraps long lines at any column.
      const squeezed = (t) => t.replace(/\s+/g, "");
      const text = squeezed(await pane.evaluate((el) => el.vcTerminal.text()));
      const reason = text.indexOf(squeezed("Host key verification failed."));
      const advice = text.indexOf(
        squeezed(
          `Host key not trusted: the key of ${sshd.host}:${sshd.port} has not been trusted yet. ` +
            "Open the server's Edit dialog and run the connection test to review and trust it.",
        ),
      );
      assert.ok(reason >= 0 && advice > reason && text.indexOf("[Sessionclosed") > advice, text);
      await shotInBothThemes(page, "terminal-host-key-not-trusted");
    } finally {
      life.world.setHostKeyListed(true);
    }
    for (const p of await app.finish()) {
      assert.match(p, /^console error: Failed to load live server details: Host key not trusted: /);
    }
  });

  it("a key the user's own known_hosts lists with another key is not offered for removal", async () => {
    const { sshd } = life.world;
    await life.world.invoke("remove_known_host", { host: sshd.host, port: sshd.port });
    const server = await life.world.addServer("password", { name: "Loopback listed other key" });
    life.world.listOtherHostKey();
    const app = await openPage();
    const { page } = app;
    try {
      // Refused for a key that changed: a fault to look at, not a server that is down.
      await app.start();
      await cardStatus(page, server, "Error").waitFor();
      const dialog = await testInEditDialog(app, server);
      const banner = dialog.getByRole("status", { name: "Connection test result" });
      await banner.getByText(`The host key for ${sshd.host} has changed from what was previously trusted!`).waitFor();
      assert.equal(await banner.getByRole("button").count(), 0);
      assert.deepEqual(await trustedFingerprints(), []);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    } finally {
      life.world.setHostKeyListed(true);
    }
    for (const p of await app.finish()) {
      assert.match(p, /^console error: Failed to load live server details: Host key changed: /);
    }
  });

  it("shows a refused login on the Overview and mends it through the credentials form", async () => {
    const { sshd } = life.world;
    const server = life.world.serverRecord("password", { name: "Loopback wrong password" });
    await life.world.invoke("store_secret", { keyRef: `server_${server.id}_pwd`, secret: "not-the-password" });
    await life.world.invoke("save_server", { server });
    const app = await openPage();
    const { page } = app;
    await app.showServer(server);

    await page.getByTestId("connection-indicator").getByText("Disconnected / Auth Required").waitFor();
    const alert = page.getByRole("region", { name: "Server Summary" }).getByRole("alert");
    await alert.getByText("SSH Connection Alert:").waitFor();
    await screenshot(page, "overview-auth-failed");
    await alert.getByRole("button", { name: "Update Credentials" }).click();

    const dialog = page.getByRole("dialog", { name: `SSH Credentials (${server.username}@${sshd.host})` });
    assert.equal(await dialog.getByRole("button", { name: "Password", exact: true }).getAttribute("aria-pressed"), "true");
    await dialog.getByText("✓ Saved in secure vault").waitFor();
    // Closes only through its own buttons; what was typed is gone after a Cancel.
    await dialog.getByLabel("SSH Password").fill("typed then dropped");
    await page.keyboard.press("Escape");
    assert.equal(await dialog.isVisible(), true);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await alert.getByRole("button", { name: "Update Credentials" }).click();
    assert.equal(await dialog.getByLabel("SSH Password").inputValue(), "");

    await dialog.getByLabel("SSH Password").fill(sshd.users.password.password);
    await dialog.getByRole("button", { name: "Save Credentials" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("status", { name: "Notice" }).getByText("SSH credentials updated and saved securely.").waitFor();
    await page.getByTestId("connection-indicator").getByText("Connected · Live Telemetry").waitFor();
    await alert.waitFor({ state: "detached" });

    // The failed loads went to the console with the view's own prefix, and nothing else did.
    const problems = await app.finish();
    assert.ok(problems.length > 0);
    for (const p of problems) assert.match(p, /^console error: Failed to load live server details:/);
  });

  it("deletes a server after the confirmation: gone from the list and from the store after a reload", async () => {
    const kept = await life.world.addServer("password", { name: "Loopback kept" });
    const server = await life.world.addServer("password", { name: "Loopback doomed" });
    const app = await openPage();
    const { page } = app;
    await app.showServer(server);

    await page.getByRole("button", { name: "Edit", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Edit Server Details" });
    await dialog.getByRole("button", { name: "Delete Server" }).click();
    await dialog.getByText("Are you sure you want to delete Loopback doomed?").waitFor();
    await dialog.getByRole("button", { name: "Yes, Delete Server" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("heading", { level: 1, name: "Loopback doomed" }).waitFor({ state: "detached" });
    assert.equal(await page.getByTitle(`Loopback doomed (${server.host})`).count(), 0);

    await page.reload();
    await page.getByRole("status", { name: "Application loading" }).waitFor({ state: "detached" });
    await page.getByTitle(`Loopback kept (${kept.host})`).first().waitFor();
    assert.equal(await page.getByTitle(`Loopback doomed (${server.host})`).count(), 0);
    assert.equal((await life.world.invoke("get_servers")).some((s) => s.id === server.id), false);
    assert.deepEqual(await app.finish(), []);
  });
});
