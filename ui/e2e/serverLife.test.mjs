// A server's life through the page, against the real dispatcher and the loopback sshd: added
// through the wizard (connection test, host key trust), watched on the Overview, edited and
// retested, its remote password changed, its power actions sent (to stand-ins only), its SSH
// command line copied, and deleted.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { closedPort, screenshot, until, useWorld, worldSkipReason } from "./harness.mjs";

describe("a server's life in the page", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let world;
  let scratch;

  before(async () => {
    world = t.world;
    scratch = mkdtempSync(join(tmpdir(), "vc-life-"));
    // The remote accounts write the power stand-ins' log below it.
    chmodSync(scratch, 0o755);
  });

  after(async () => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  // Opens the page like a user: waits for the splash to go. The app counts the commands it calls.
  async function openPage() {
    const app = await t.open({ permissions: ["clipboard-read", "clipboard-write"] });
    await app.start();
    return app;
  }

  // A throwaway account on the test sshd, saved as a password server with its password.
  async function throwawayServer(name, password) {
    const account = await world.createUser(password);
    const server = world.serverRecord("password", { name, username: account });
    await world.invoke("store_secret", { keyRef: `server_${server.id}_pwd`, secret: password });
    await world.invoke("save_server", { server });
    return { account, server };
  }
  // Whether `account` logs in with `password` (a connection test of its own).
  const logsIn = async (account, password) =>
    (
      await world.invoke("test_ssh_connection", {
        host: world.sshd.host,
        port: world.sshd.port,
        username: account,
        authType: "password",
        keyPath: null,
        password,
        serverId: null,
      })
    ).success;
  const row = (scope, label) => scope.locator("dt", { hasText: new RegExp(`^${label}$`) }).locator("xpath=following-sibling::dd");

  it("adds a password server through the wizard: failed test, real host key trusted, one record saved", async () => {
    const { sshd } = world;
    const user = sshd.users.password;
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
    const expected = await world.invoke("test_ssh_connection", {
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
    await wizard.getByText("Connection Successful").waitFor();
    await wizard.getByText("8 GB").waitFor();

    // The panel shows the server's own key, exactly as ssh-keygen prints its fingerprint.
    const fingerprint = sshd.host_key_fingerprint_line.trim().split(/\s+/)[1];
    assert.match(fingerprint, /^SHA256:/);
    const panel = wizard.getByLabel("Trust Host Key");
    await panel.getByText(`The authenticity of host \`${sshd.host}\` cannot be established. Key fingerprint:`).waitFor();
    assert.equal(await panel.getByTestId("host-key-fingerprint").innerText(), fingerprint);
    await screenshot(page, "wizard-3-test-passed");
    await panel.getByRole("button", { name: "Trust & Continue" }).click();
    await panel.waitFor({ state: "detached" });
    const known = await world.invoke("list_known_hosts");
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
    const saved = (await world.invoke("get_servers")).filter((s) => s.name === "Loopback wizard");
    assert.equal(saved.length, 1);
    const [server] = saved;
    assert.match(server.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(
      [server.host, server.port, server.username, server.auth_type, server.key_path, server.group_name],
      [sshd.host, sshd.port, user.username, "password", null, null],
    );
    assert.equal(await world.invoke("has_secret", { keyRef: `server_${server.id}_pwd` }), true);
    // It is listed, and it connects with the stored password.
    await page.getByTitle(`Loopback wizard (${sshd.host})`).first().waitFor();
    await page.getByTestId("connection-indicator").getByText("Connected · Live Telemetry").waitFor();

    assert.deepEqual(await app.finish(), []);
  });

  it("polls the Overview every two seconds while visible, and not at all while hidden", async () => {
    // Disk use that moves with every call, so two polls never show the same figure.
    const counter = mkdtempSync(join(scratch, "df-"));
    chmodSync(counter, 0o777);
    world.addStub(
      "df",
      `#!/bin/sh\nn=$(cat '${counter}/n' 2>/dev/null || echo 0); echo $((n + 1)) > '${counter}/n'\n` +
        'u=$(( ( n % 40 + 10 ) * 1048576 ))\n' +
        'echo "Filesystem 1024-blocks Used Available Capacity Mounted on"\n' +
        'echo "/dev/vc0 104857600 $u $(( 104857600 - u )) 1% /"\n',
    );
    const server = await world.addServer("password", { name: "Loopback overview", pinned: true });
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
    const { sshd } = world;
    const server = await world.addServer("password", { name: "Loopback edit" });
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

    const stored = (await world.invoke("get_servers")).find((s) => s.id === server.id);
    assert.deepEqual([stored.name, stored.port, stored.auth_type], ["Loopback edited", sshd.port, "password"]);
    assert.deepEqual(await app.finish(), []);
  });

  it("shows a refused login on the Overview and mends it through the credentials form", async () => {
    const { sshd } = world;
    const server = world.serverRecord("password", { name: "Loopback wrong password" });
    await world.invoke("store_secret", { keyRef: `server_${server.id}_pwd`, secret: "not-the-password" });
    await world.invoke("save_server", { server });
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

  it("changes a throwaway account's password on the server, which then logs in with the new one", async () => {
    const oldPassword = `Old${process.pid}pw`;
    const newPassword = `Vc-${process.pid}-New-pw!`;
    const { account, server } = await throwawayServer("Loopback throwaway", oldPassword);
    try {
      const app = await openPage();
    const { page } = app;
      await app.showServer(server);

      await page.getByRole("button", { name: "Password", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Change Server Password" });
      assert.equal(await dialog.getByLabel("Account Username").inputValue(), account);
      await dialog.getByText("✓ Available in vault").waitFor();
      await dialog.getByLabel("Current Password (Optional if root / key auth)").fill(oldPassword);
      await dialog.getByLabel("New Password", { exact: true }).fill(newPassword);
      await dialog.getByLabel("Confirm New Password", { exact: true }).fill(`${newPassword}x`);
      await dialog.getByText("Passwords do not match").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Change Password" }).isDisabled(), true);
      await dialog.getByLabel("Confirm New Password", { exact: true }).fill(newPassword);
      await dialog.getByLabel("Password strength").getByText("Very Strong").waitFor();
      assert.equal(
        await dialog.getByRole("checkbox", { name: /Automatically update saved credentials/ }).isChecked(),
        true,
      );
      await screenshot(page, "change-password");
      await dialog.getByRole("button", { name: "Change Password" }).click();
      await dialog
        .getByText(`Password for user '${account}' was successfully changed on the remote server.`)
        .waitFor();
      // The typed passwords are gone from the form.
      assert.equal(await dialog.getByLabel("New Password", { exact: true }).inputValue(), "");
      await dialog.getByRole("button", { name: "Done" }).click();
      await page.getByRole("status", { name: "Notice" }).getByText("Password for server updated successfully.").waitFor();

      assert.equal(await logsIn(account, newPassword), true);
      assert.equal(await logsIn(account, oldPassword), false);
      // The saved credentials were updated too: the server's own probe logs in.
      assert.ok((await world.invoke("get_system_info", { serverId: server.id })).hostname);
      assert.deepEqual(await app.finish(), []);
    } finally {
      await world.deleteUser(account);
    }
  });

  it("with the current password left blank, changes the login account's password with the saved one", async () => {
    const oldPassword = `Old${process.pid}blank`;
    const newPassword = `Vc-${process.pid}-Blank-pw!`;
    // Not root and not a sudoer: its own passwd asks for the current password.
    const { account, server } = await throwawayServer("Loopback blank", oldPassword);
    try {
      const app = await openPage();
      const { page } = app;
      await app.showServer(server);
      const answers = [];
      page.on("response", (res) => res.url().endsWith("/invoke") && answers.push(res.text().catch(() => "")));

      await page.getByRole("button", { name: "Password", exact: true }).click();
      const dialog = page.getByRole("dialog", { name: "Change Server Password" });
      const current = dialog.getByLabel("Current Password (Optional if root / key auth)");
      await dialog.getByText("✓ Available in vault").waitFor();
      assert.equal(await current.getAttribute("placeholder"), "Leave blank to use saved password from vault");
      assert.equal(await current.inputValue(), "");
      await dialog.getByLabel("New Password", { exact: true }).fill(newPassword);
      await dialog.getByLabel("Confirm New Password", { exact: true }).fill(newPassword);
      await dialog.getByRole("button", { name: "Change Password" }).click();
      await dialog
        .getByText(`Password for user '${account}' was successfully changed on the remote server.`)
        .waitFor();
      // The page sent no current password and never received the saved one.
      assert.deepEqual(
        (await app.calls.log())
          .filter((c) => c.cmd === "change_server_password" && c.at === "start")
          .map((c) => c.args.currentPassword),
        [null],
      );
      for (const text of await Promise.all(answers)) assert.equal(text.includes(oldPassword), false);

      assert.equal(await logsIn(account, newPassword), true);
      assert.equal(await logsIn(account, oldPassword), false);
      assert.deepEqual(await app.finish(), []);
    } finally {
      await world.deleteUser(account);
    }
  });

  it("sends reboot and power-off only to stand-ins, after a confirmation that Escape does not close", async () => {
    const { sshd } = world;
    const logDir = mkdtempSync(join(scratch, "power-"));
    chmodSync(logDir, 0o777);
    const log = join(logDir, "calls.log");
    // Every road the power commands can take ends in a recording stand-in, sudo included (its
    // secure path would skip the stand-ins).
    const tools = ["sudo", "shutdown", "reboot", "poweroff", "systemctl"];
    for (const tool of tools) world.addStub(tool, `#!/bin/sh\necho "${tool} $*" >> '${log}'\nexit 0\n`);
    const server = await world.addServer("password", { name: "Loopback power" });
    const where = await world.invoke("exec_ssh_command", {
      serverId: server.id,
      command: `command -v ${tools.join(" ")}`,
      cwd: null,
    });
    assert.equal(where.stdout, tools.map((t) => `${sshd.stub_dir}/${t}\n`).join(""));
    try {
      const app = await openPage();
    const { page } = app;
      await app.showServer(server);

      await page.getByRole("button", { name: "Reboot", exact: true }).click();
      const reboot = page.getByRole("dialog", { name: "Reboot Server?" });
      await reboot
        .getByText(`Are you sure you want to reboot Loopback power (${sshd.host})?`, { exact: false })
        .waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await reboot.isVisible(), true);
      await reboot.getByRole("button", { name: "Cancel" }).click();
      await reboot.waitFor({ state: "detached" });

      await page.getByRole("button", { name: "Reboot", exact: true }).click();
      await reboot.getByRole("button", { name: "Confirm Reboot" }).click();
      const notice = page.getByRole("status", { name: "Notice" });
      await notice.getByText("Reboot command sent to Loopback power. Server is restarting.").waitFor();
      assert.equal(readFileSync(log, "utf8"), "sudo shutdown -r now\n");

      await page.getByRole("button", { name: "Stop", exact: true }).click();
      const stop = page.getByRole("dialog", { name: "Power Off Server?" });
      await stop.getByRole("button", { name: "Confirm Power Off" }).waitFor();
      await screenshot(page, "power-off-confirmation");
      await stop.getByRole("button", { name: "Confirm Power Off" }).click();
      await notice.getByText("Shutdown signal sent to Loopback power. Server is powering off.").waitFor();
      assert.equal(readFileSync(log, "utf8"), "sudo shutdown -r now\nsudo shutdown -h now\n");
      assert.deepEqual(await app.finish(), []);
    } finally {
      for (const tool of tools) rmSync(join(sshd.stub_dir, tool), { force: true });
    }
  });

  it("copies an SSH command line that a shell splits into exactly the words shown", async () => {
    const { sshd } = world;
    // The fixture's key under a path with a space, a quote and a dollar sign.
    const keyDir = join(scratch, "my keys");
    mkdirSync(keyDir, { recursive: true });
    const keyPath = join(keyDir, "it's $HOME.key");
    copyFileSync(sshd.users.key.key_path, keyPath);
    chmodSync(keyPath, 0o600);
    const server = await world.addServer("key", { name: "Loopback odd key", key_path: keyPath });
    const app = await openPage();
    const { page } = app;
    await app.showServer(server);

    await page.getByRole("navigation", { name: "Server Tabs" }).getByRole("button", { name: "Details" }).click();
    const access = page.getByRole("region", { name: "SSH Access & Security" });
    const shown = {
      host: await row(access, "SSH Host / IP").innerText(),
      port: await row(access, "SSH Port").innerText(),
      user: await row(access, "SSH Username").innerText(),
      key: await access.getByTestId("key-location").innerText(),
    };
    assert.deepEqual(shown, { host: sshd.host, port: String(sshd.port), user: sshd.users.key.username, key: keyPath });
    await page.getByRole("button", { name: "Copy SSH Command" }).click();
    await page.getByText("Copied!").waitFor();
    const line = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(line, await page.getByTestId("ssh-command").innerText());
    await page.getByText("Loopback odd key").first().waitFor();
    await screenshot(page, "details-tab");

    const stubDir = mkdtempSync(join(scratch, "bin-"));
    writeFileSync(join(stubDir, "ssh"), '#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done\n');
    chmodSync(join(stubDir, "ssh"), 0o755);
    const words = execFileSync("/bin/sh", ["-c", line], { env: { PATH: `${stubDir}:/usr/bin:/bin` }, encoding: "utf8" });
    assert.deepEqual(words.split("\n").slice(0, -1), [`${shown.user}@${shown.host}`, "-p", shown.port, "-i", shown.key]);
    assert.deepEqual(await app.finish(), []);
  });

  it("deletes a server after the confirmation: gone from the list and from the store after a reload", async () => {
    const kept = await world.addServer("password", { name: "Loopback kept" });
    const server = await world.addServer("password", { name: "Loopback doomed" });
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
    assert.equal((await world.invoke("get_servers")).some((s) => s.id === server.id), false);
    assert.deepEqual(await app.finish(), []);
  });
});
