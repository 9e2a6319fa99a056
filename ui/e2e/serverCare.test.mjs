// A saved server looked after through the page, against the real dispatcher and the loopback
// sshd: its remote password changed (with the current one given, and left blank for the saved
// one), its power actions sent (to stand-ins only), and its SSH command line copied.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { screenshot, worldSkipReason } from "./harness.mjs";
import { row, useServerLife } from "./serverLifeWorld.mjs";

describe("a server's password, power and command line in the page", { skip: worldSkipReason() }, () => {
  const life = useServerLife();
  const { openPage } = life;

  // A throwaway account on the test sshd, saved as a password server with its password.
  async function throwawayServer(name, password) {
    const account = await life.world.createUser(password);
    const server = life.world.serverRecord("password", { name, username: account });
    await life.world.invoke("store_secret", { keyRef: `server_${server.id}_pwd`, secret: password });
    await life.world.invoke("save_server", { server });
    return { account, server };
  }
  // Whether `account` logs in with `password` (a connection test of its own).
  const logsIn = async (account, password) =>
    (
      await life.world.invoke("test_ssh_connection", {
        host: life.world.sshd.host,
        port: life.world.sshd.port,
        username: account,
        authType: "password",
        keyPath: null,
        password,
        serverId: null,
      })
    ).success;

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
      assert.ok((await life.world.invoke("get_system_info", { serverId: server.id })).hostname);
      assert.deepEqual(await app.finish(), []);
    } finally {
      await life.world.deleteUser(account);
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
      await life.world.deleteUser(account);
    }
  });

  it("sends reboot and power-off only to stand-ins, after a confirmation that Escape does not close", async () => {
    const { sshd } = life.world;
    const logDir = mkdtempSync(join(life.scratch, "power-"));
    chmodSync(logDir, 0o777);
    const log = join(logDir, "calls.log");
    // Every road the power commands can take ends in a recording stand-in, sudo included (its
    // secure path would skip the stand-ins).
    const tools = ["sudo", "shutdown", "reboot", "poweroff", "systemctl"];
    for (const tool of tools) life.world.addStub(tool, `#!/bin/sh\necho "${tool} $*" >> '${log}'\nexit 0\n`);
    const server = await life.world.addServer("password", { name: "Loopback power" });
    const where = await life.world.invoke("exec_ssh_command", {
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
    const { sshd } = life.world;
    // The fixture's key under a path with a space, a quote and a dollar sign.
    const keyDir = join(life.scratch, "my keys");
    mkdirSync(keyDir, { recursive: true });
    const keyPath = join(keyDir, "it's $HOME.key");
    copyFileSync(sshd.users.key.key_path, keyPath);
    chmodSync(keyPath, 0o600);
    const server = await life.world.addServer("key", { name: "Loopback odd key", key_path: keyPath });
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

    const stubDir = mkdtempSync(join(life.scratch, "bin-"));
    writeFileSync(join(stubDir, "ssh"), '#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done\n');
    chmodSync(join(stubDir, "ssh"), 0o755);
    const words = execFileSync("/bin/sh", ["-c", line], { env: { PATH: `${stubDir}:/usr/bin:/bin` }, encoding: "utf8" });
    assert.deepEqual(words.split("\n").slice(0, -1), [`${shown.user}@${shown.host}`, "-p", shown.port, "-i", shown.key]);
    assert.deepEqual(await app.finish(), []);
  });
});
