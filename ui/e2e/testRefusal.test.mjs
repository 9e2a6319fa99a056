// A connection test the backend refuses before anything runs (a port out of range, an empty
// host), in the Add Server wizard and the Edit dialog, on the real dispatcher: both show it as a
// failed test that names the field to mend, and mark that field.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshot, useWorld, worldSkipReason } from "./harness.mjs";
import { auditContrast } from "./contrast.mjs";

const PORT_REFUSED =
  "Connection failed: the SSH Port field holds 70000, which is not a port number; enter a whole number from 1 to 65535.";
// What the watcher sees of a refused test: the wizard's console line for it.
const refusalLogged = (p) => /^console error: Test error: invalid args `port`/.test(p);

describe("refused connection tests", { skip: worldSkipReason() }, () => {
  const t = useWorld();

  async function wizardAtTest(app, { host, port }) {
    const { page } = app;
    await page.getByRole("button", { name: "Add Your First Server" }).click();
    const wizard = page.getByRole("dialog", { name: "Add Server Wizard" });
    await wizard.getByLabel("Server Name *").fill("Refused test");
    await wizard.getByLabel("Hostname / IP *").fill(host);
    await wizard.getByLabel("SSH Port *").fill(String(port));
    await wizard.getByRole("button", { name: "Next: Authentication" }).click();
    await wizard.getByRole("button", { name: "Next: Test Connection" }).click();
    return wizard;
  }

  it("the wizard shows a refused test as a failure that names the field, and leads back to it", async () => {
    for (const theme of ["dark", "light"]) {
      const app = await t.open({ colorScheme: theme });
      const { page } = app;
      await app.start();
      const wizard = await wizardAtTest(app, { host: t.world.sshd.host, port: 70000 });
      await wizard.getByRole("button", { name: "Run Test" }).click();
      const card = wizard.getByRole("alert");
      await card.getByText("Connection test refused", { exact: true }).waitFor();
      await card.getByText(PORT_REFUSED, { exact: true }).waitFor();
      await card.getByText("The SSH Port field", { exact: true }).waitFor();
      assert.equal(await wizard.getByRole("button", { name: "Run Test" }).isDisabled(), false);
      assert.equal(await wizard.getByRole("button", { name: "Next: Finish" }).isDisabled(), true);
      const { text, graphics } = await auditContrast(page);
      assert.deepEqual([...text, ...graphics], [], `${theme} theme`);
      await screenshot(page, `wizard-test-refused-${theme}`);

      // The backend's own words are the details to copy; the card leads back to the field.
      await card.getByRole("button", { name: "Connection Settings" }).click();
      const port = wizard.getByLabel("SSH Port *");
      await port.and(page.locator(":focus")).waitFor();
      assert.equal(await port.getAttribute("aria-invalid"), "true");
      await port.fill(String(t.world.sshd.port));
      await wizard.getByRole("button", { name: "Next: Authentication" }).click();
      await wizard.getByRole("button", { name: "Next: Test Connection" }).click();
      await wizard.getByRole("button", { name: "Run Test" }).click();
      // Mended, the test runs against the server (whatever it answers there, no refusal).
      await wizard.getByRole("alert").getByText("Connection test refused", { exact: true }).waitFor({ state: "detached" });
      for (const p of await app.finish()) assert.ok(refusalLogged(p), p);
    }
  });

  it("the wizard shows the backend's answer for an empty host and for a host with a space", async () => {
    // The form never sends an empty host (Next stays disabled without one): the request is
    // given one on its way, to see what the wizard makes of the backend's answer.
    for (const [typed, sent] of [["placeholder.invalid", ""], ["my host", "my host"]]) {
      const app = await t.open();
      const { page } = app;
      await app.start();
      await page.route(`${t.world.origin}/invoke`, (route) => {
        const body = JSON.parse(route.request().postData() ?? "{}");
        if (body.cmd !== "test_ssh_connection") return route.continue();
        return route.continue({ postData: JSON.stringify({ ...body, args: { ...body.args, host: sent } }) });
      });
      const wizard = await wizardAtTest(app, { host: typed, port: 22 });
      await wizard.getByRole("button", { name: "Run Test" }).click();
      const card = wizard.getByRole("alert");
      await card.getByText(`Could not resolve hostname \`${sent}\`.`, { exact: true }).waitFor();
      await card.getByText("Check spelling of the server hostname", { exact: true }).waitFor();
      assert.equal(await wizard.getByRole("button", { name: "Next: Finish" }).isDisabled(), true);
      assert.deepEqual(await app.finish(), [], JSON.stringify(sent));
    }
  });

  it("the Edit dialog names the field of a refused test and marks it", async () => {
    const server = await t.world.addServer("password", { name: "Loopback refused edit" });
    const app = await t.open();
    const { page } = app;
    await app.start();
    await app.showServer(server);
    await page.getByRole("button", { name: "Edit", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Edit Server Details" });
    await dialog.getByLabel("SSH Port *").fill("70000");
    await dialog.getByRole("button", { name: "Test SSH Connection Now" }).click();
    const banner = dialog.getByRole("status", { name: "Connection test result" });
    await banner.getByText(PORT_REFUSED, { exact: true }).waitFor();
    assert.equal(await dialog.getByLabel("SSH Port *").getAttribute("aria-invalid"), "true");
    assert.equal(await dialog.getByLabel("Hostname / IP Address *").getAttribute("aria-invalid"), null);
    await screenshot(page, "edit-test-refused");
    // A test that runs clears the mark.
    await dialog.getByLabel("SSH Port *").fill(String(t.world.sshd.port));
    await dialog.getByRole("button", { name: "Test SSH Connection Now" }).click();
    await banner.getByText("SSH Connection Verified: Credentials and server responded successfully!").waitFor();
    assert.equal(await dialog.getByLabel("SSH Port *").getAttribute("aria-invalid"), null);
    assert.deepEqual(await app.finish(), []);
  });
});
