// Contrast of the server detail view's other tabs (Networking, Logs, Services, Access History,
// Security) with their drawers, and of the terminal's bars, in both themes, against the real
// dispatcher and the loopback sshd (contrastTabs.test.mjs has the first tabs).
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { auditLog, useContrastWorld } from "./contrastWorld.mjs";
import { until, worldSkipReason } from "./harness.mjs";

describe("contrast of the detail view's other tabs and the terminal in both themes", { skip: worldSkipReason() }, () => {
  const c = useContrastWorld();
  let world;
  const servers = {};
  const openPage = (server) => c.openPage(server);

  before(async () => {
    world = c.world;
    servers.online = await world.addServer("password", { name: "Contrast online", pinned: true });
  });

  it("the Networking and Logs tabs", async () => {
    const log = auditLog();
    const { app, page, finish } = await openPage(servers.online);
    await app.selectTab("Networking");
    await page.getByLabel("Listening Sockets & Ports (ss -tulpn)").getByText(`127.0.0.1:${world.sshd.port}`, { exact: false }).waitFor();
    await page.getByLabel("Diagnostic target").fill("a;b");
    await page.getByRole("button", { name: "Run PING" }).click();
    await page.getByLabel("Diagnostic output").getByText(/^Diagnostic failed: /).waitFor();
    await log.screen(page, "tab-networking");

    await app.selectTab("Logs");
    await page.getByText(/^Streaming the newest \d+ events from journald$/).waitFor();
    // Every level's badge is on screen, so each is audited.
    const levels = async () =>
      [...new Set(await page.getByRole("log", { name: "Log events" }).locator(":scope > div > span:nth-child(2)").allInnerTexts())].sort().join(" ");
    await until(async () => (await levels()) === "CRIT DEBUG ERROR INFO WARN", `every level's badge (${await levels()})`);
    await log.screen(page, "tab-logs");
    await page.getByRole("textbox", { name: "Filter logs" }).fill("failed");
    await page.getByRole("log", { name: "Log events" }).locator("mark").first().waitFor();
    await log.screen(page, "tab-logs-search");
    await page.getByRole("button", { name: "Toggle Regex Search" }).click();
    await log.screen(page, "tab-logs-regex");
    await page.getByRole("textbox", { name: "Filter logs" }).fill("no such words anywhere");
    await page.getByText("No matching log events").waitFor();
    await log.screen(page, "tab-logs-empty");
    log.finish("tabs-network-logs");
    assert.deepEqual(await finish(), []);
  });

  it("the Services tab with its log drawer, and the Access History and Security tabs", async () => {
    const log = auditLog();
    const { app, page, finish } = await openPage(servers.online);
    await app.selectTab("Services");
    await page.getByRole("cell", { name: "ssh.service", exact: true }).waitFor();
    await log.screen(page, "tab-services");
    await page.getByRole("button", { name: "Restart ssh.service" }).click();
    await page.getByRole("status").getByText("Service ssh.service action 'restart' executed successfully.").waitFor();
    await log.screen(page, "tab-services-restarted");
    await page
      .locator("tbody tr")
      .filter({ has: page.getByRole("cell", { name: "nginx.service", exact: true }) })
      .getByRole("button", { name: "View logs of nginx.service" })
      .click();
    const drawer = page.getByRole("dialog", { name: "Logs for nginx.service" });
    await drawer.getByText("nginx: [emerg] bind() to 0.0.0.0:80 failed (98: Address already in use)").waitFor();
    await log.screen(page, "drawer-service-logs");
    await drawer.getByRole("button", { name: "Close" }).click();
    await drawer.waitFor({ state: "detached" });

    await app.selectTab("Access History");
    await page.getByText(/^Showing \d+ access records$/).waitFor();
    await log.screen(page, "tab-access-history");
    await page.getByRole("button", { name: "Local App Sessions" }).click();
    await page.getByText(`User: ${servers.online.username} · Host: ${servers.online.host}:${servers.online.port}`).waitFor();
    await log.screen(page, "tab-access-history-local");

    await app.selectTab("Security");
    await page.getByRole("note").filter({ hasText: "Sample report" }).waitFor();
    await log.screen(page, "tab-security");
    log.finish("tabs-services-history");
    assert.deepEqual(await finish(), []);
  });

  it("the terminal: the Console tab, and the terminal view's session bar, tab strip, split panes, pane toolbar and search bar", async () => {
    const log = auditLog();
    const { app, page, finish } = await openPage(servers.online);
    const prompt = () =>
      page.waitForFunction(() =>
        [...document.querySelectorAll('[data-testid="terminal-host"]')].every((el) => /\$ $/m.test(el.vcTerminal?.text() ?? "")),
      );
    await app.selectTab("Console");
    await page.getByTestId("terminal-host").first().waitFor();
    await prompt();
    await log.screen(page, "tab-console");
    await app.selectTab("Overview");
    await page.getByTestId("terminal-host").waitFor({ state: "detached" });

    await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Terminal" }).click();
    await page.getByTestId("terminal-workspace").waitFor();
    await prompt();
    await log.screen(page, "terminal");
    await page.getByTitle("New tab (Ctrl+T)").click();
    await page.getByTitle("Split horizontally").click();
    await until(async () => (await page.getByTestId("terminal-host").count()) === 2, "two panes");
    await prompt();
    await log.screen(page, "terminal-tabs-split");
    await page.getByRole("button", { name: "Search in scrollback (Ctrl+F)" }).click();
    await page.getByPlaceholder("Find in scrollback...").fill("no such text");
    await log.screen(page, "terminal-search");
    await page.getByRole("button", { name: "Close search" }).click();
    await page.getByRole("button", { name: "Disconnect session" }).click();
    await page.getByTestId("terminal-workspace").waitFor({ state: "detached" });

    log.finish("terminal");
    assert.deepEqual(await finish(), []);
  });
});
