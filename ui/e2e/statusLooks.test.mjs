// One status, one look: the header badge, the Details pill, the sidebar dot and the terminal
// pane's pill show the same status in the same colour, on the real dispatcher with servers that
// are up (the loopback sshd), down (a closed port) and still connecting (a port that accepts and
// never answers, so the first probe is still on its way); the terminal pill from connecting to
// connected, to ended when its shell exits, and to failed for a server removed behind the page's
// back.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, describe, it } from "node:test";
import { closedPort, screenshot, useWorld, worldSkipReason } from "./harness.mjs";
import { panes, typeLine, waitForPrompt } from "./terminalScreen.mjs";

// Each status's colour for text and for its dot, as the theme's tokens give them.
const EXPECTED = {
  connected: { label: "Connected", text: "--status-ok", dot: "--status-ok" },
  connecting: { label: "Connecting", text: "--status-warn", dot: "--status-warn" },
  offline: { label: "Offline", text: "--text-muted", dot: "--status-idle" },
  error: { label: "Error", text: "--status-crit", dot: "--status-crit" },
  // A terminal session that ran and closed: idle, its reason in the secondary text colour.
  ended: { label: "Ended", text: "--text-secondary", dot: "--status-idle" },
};

describe("status looks", { skip: worldSkipReason() }, () => {
  const silent = createServer(() => {});
  const held = [];
  silent.on("connection", (socket) => held.push(socket));
  after(() => {
    for (const socket of held) socket.destroy();
    silent.close();
  });
  const t = useWorld();
  const servers = {};

  // The colour of an element's CSS property, or of a token under the element's theme, as
  // r,g,b,a bytes painted on a canvas: the browser writes computed colours in more than one form.
  const paint = (locator, property, tokenName = null) =>
    locator.evaluate(
      (el, [p, n]) => {
        let target = el;
        if (n !== null) {
          target = document.createElement("span");
          target.style.color = `var(${n})`;
          el.appendChild(target);
        }
        const value = getComputedStyle(target)[p];
        if (n !== null) target.remove();
        const ctx = Object.assign(document.createElement("canvas"), { width: 1, height: 1 }).getContext("2d");
        ctx.fillStyle = value;
        ctx.fillRect(0, 0, 1, 1);
        return [...ctx.getImageData(0, 0, 1, 1).data].join(",");
      },
      [property, tokenName],
    );
  const token = (scope, name) => paint(scope, "color", name);
  const colour = (locator, property = "color") => paint(locator, property);

  before(async () => {
    await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
    servers.connected = await t.world.addServer("key", { name: "A up" });
    servers.offline = await t.world.addServer("key", { name: "B down", port: await closedPort() });
    servers.connecting = await t.world.addServer("key", { name: "C silent", port: silent.address().port });
  });

  it("paints each server status alike in the header badge, the Details pill and the sidebar dot", async () => {
    const app = await t.open();
    const { page } = app;
    // The silent server's reads are held in the page: its ssh would give up after its connect
    // timeout, which a loaded machine can outlast before this test reaches that server.
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    await page.route(`${app.origin}/invoke`, async (route) => {
      let serverId = null;
      try {
        serverId = JSON.parse(route.request().postData() ?? "{}").args?.serverId ?? null;
      } catch {
        // Not a call of the page's client: let it through.
      }
      if (serverId === servers.connecting.id) await gate;
      await route.continue().catch(() => {});
    });
    await app.start();
    const dotOf = (server) => page.getByTitle(`${server.name} (${server.host})`).locator("span[data-status]");
    await dotOf(servers.connected).and(page.locator('[data-status="Connected"]')).waitFor();
    await dotOf(servers.offline).and(page.locator('[data-status="Offline"]')).waitFor();
    assert.equal(await dotOf(servers.connecting).getAttribute("data-status"), "Connecting");

    for (const status of ["connected", "offline", "connecting"]) {
      const server = servers[status];
      const want = EXPECTED[status];
      await app.showServer(server);
      const root = page.locator("html");
      const text = await token(root, want.text);
      const dot = await token(root, want.dot);
      const badge = page.getByRole("status", { name: `Server status: ${want.label}` });
      assert.equal(await colour(badge), text, `${status}: header badge`);
      assert.equal(await colour(dotOf(server), "backgroundColor"), dot, `${status}: sidebar dot`);
      await app.selectTab("Details");
      const pill = page.getByRole("region", { name: "Server identity" }).getByText(status.toUpperCase(), { exact: true });
      assert.equal(await colour(pill), text, `${status}: Details pill`);
      assert.equal(await colour(pill.locator("span").first(), "backgroundColor"), dot, `${status}: Details pill dot`);
      await screenshot(page, `status-details-${status}`);
      await app.selectTab("Overview");
    }
    release();
    await page.unroute(`${app.origin}/invoke`);
    // The down server's reads fail, as they should; nothing else may go wrong.
    const problems = await app.finish();
    assert.deepEqual(problems.filter((p) => !p.includes("Connection refused")), []);
  });

  it("paints the terminal pane's pill as the same statuses look elsewhere", async () => {
    const app = await t.open();
    const { page } = app;
    await app.start();
    // Every look the pill takes, recorded as it is drawn: "connecting" lasts only until the
    // session has started.
    await page.evaluate(() => {
      const bytes = (value) => {
        const ctx = Object.assign(document.createElement("canvas"), { width: 1, height: 1 }).getContext("2d");
        ctx.fillStyle = value;
        ctx.fillRect(0, 0, 1, 1);
        return [...ctx.getImageData(0, 0, 1, 1).data].join(",");
      };
      const seen = (window.__vc_pill_looks = []);
      const read = () => {
        const pill = document.querySelector('[data-testid="terminal-pane-header"] [role="status"]');
        if (!pill) return;
        const spans = pill.querySelectorAll("span");
        const look = {
          status: pill.dataset.status,
          text: bytes(getComputedStyle(spans[spans.length - 1]).color),
          dot: bytes(getComputedStyle(spans[0]).backgroundColor),
        };
        const last = seen[seen.length - 1];
        if (!last || JSON.stringify(last) !== JSON.stringify(look)) seen.push(look);
      };
      new MutationObserver(read).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const pill = page.getByTestId("terminal-pane-header").getByRole("status");
    for (const [server, status] of [
      [servers.connected, "connected"],
      [servers.offline, "error"],
    ]) {
      // A session fails to start for a server the backend no longer has (removed behind the
      // page's back, which still lists it).
      if (status === "error") await t.world.invoke("delete_server", { id: server.id });
      await app.showServer(server);
      await app.selectTab("Console");
      await pill.and(page.locator(`[data-status="${status}"]`)).waitFor();
      await screenshot(page, `status-terminal-${status}`);
      if (status === "connected") {
        await waitForPrompt(panes(page).first());
        await typeLine(panes(page).first(), "exit");
        await pill.and(page.locator('[data-status="ended"]')).waitFor();
        await screenshot(page, "status-terminal-ended");
      }
      await app.selectTab("Overview");
    }
    await app.selectTab("Console");
    // The pane is drawn dark in both themes: its pill reads the dark set of the tokens.
    const workspace = page.getByTestId("terminal-workspace");
    const looks = await page.evaluate(() => window.__vc_pill_looks);
    assert.deepEqual([...new Set(looks.map((l) => l.status))].sort(), ["connected", "connecting", "ended", "error"]);
    for (const look of looks) {
      const want = EXPECTED[look.status];
      assert.deepEqual(look, { status: look.status, text: await token(workspace, want.text), dot: await token(workspace, want.dot) }, look.status);
    }
    // The removed server's reads fail, as they should; nothing else may go wrong.
    const problems = await app.finish();
    assert.deepEqual(problems.filter((p) => !/Connection refused|Server not found/.test(p)), []);
  });
});
