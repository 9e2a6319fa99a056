// How a terminal's session ends, as its pane's status pill tells it, in headless Chromium against
// the real dispatcher and the loopback sshd: a shell that exits, and sessions that never get past
// the login (a host key nobody trusted, a refused password, a closed port). The pill's every state
// is recorded from the page's first script on, so a "Connected (Live Shell)" shown for a moment
// would be seen.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { closedPort, screenshot, worldSkipReason } from "./harness.mjs";
import {
  REAL_CLOCK,
  contrastProblems,
  disconnect,
  panes,
  typeLine,
  waitForPrompt,
  waitForText,
  useTerminalWorld,
} from "./terminalScreen.mjs";

const CONNECTED = "Connected (Live Shell)";

// Records each [status, text] the pane's pill shows, in order.
function recordPill() {
  const seen = (window.__vc_pill = []);
  new MutationObserver(() => {
    const pill = document.querySelector('[data-testid="terminal-pane-header"] [role="status"]');
    if (!pill) return;
    const now = [pill.dataset.status, pill.textContent];
    const last = seen[seen.length - 1];
    if (!last || last[0] !== now[0] || last[1] !== now[1]) seen.push(now);
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}

describe("terminal ends", { skip: worldSkipReason() }, () => {
  const c = useTerminalWorld();
  const { t } = c;

  // The server's terminal (the terminal view, or its detail view's Console tab: the terminal view
  // shows the first server when several are saved), its pill recorded from the start.
  async function openRecorded(server, { theme = "dark", where = "terminal view" } = {}) {
    const app = await t.open({ realClock: REAL_CLOCK, colorScheme: theme });
    await app.page.addInitScript(recordPill);
    if (where === "terminal view") await app.openTerminal(server);
    else await app.openTab(server, "Console");
    const pill = app.page.getByTestId("terminal-pane-header").getByRole("status");
    return { app, page: app.page, pill, log: () => app.page.evaluate(() => window.__vc_pill.slice()) };
  }

  const settled = async (pill, status, text) => {
    await pill.and(pill.page().locator(`[data-status="${status}"]`)).waitFor();
    assert.equal(await pill.textContent(), text);
  };

  it("an exit ends the pane's session at once, in the ended look, and Reconnect starts a new shell", async () => {
    for (const theme of ["dark", "light"]) {
      const { app, page, pill, log } = await openRecorded(c.server, { theme });
      const pane = panes(page).first();
      await waitForPrompt(pane);
      assert.equal(await pill.textContent(), CONNECTED);
      await typeLine(pane, "exit");
      await settled(pill, "ended", "Session closed - exit code 0");
      await waitForText(pane, /\[Session closed - exit code 0\]/);
      assert.equal(await page.getByText("Internet: Online").count(), 0, "no online badge for a closed session");
      const states = (await log()).map(([status]) => status);
      assert.deepEqual([...new Set(states)], ["connecting", "connected", "ended"], JSON.stringify(await log()));
      assert.deepEqual(await contrastProblems(page), [], `${theme} theme`);
      await screenshot(page, `terminal-ended-${theme}`);

      await page.getByRole("button", { name: "Reconnect" }).click();
      await waitForPrompt(panes(page).first());
      await settled(pill, "connected", CONNECTED);
      await typeLine(panes(page).first(), "echo AGAIN:$((40+2))");
      await waitForText(panes(page).first(), /^AGAIN:42$/);
      await disconnect(c.world, page);
      assert.deepEqual(await app.finish(), [], theme);
    }
  });

  it("a session that never gets past the login is never shown connected, and says why it failed", async () => {
    const { sshd } = c.world;
    const wrong = await c.world.addServer("password", { name: "Loopback wrong password" });
    await c.world.invoke("store_secret", { keyRef: `server_${wrong.id}_pwd`, secret: "not-the-password" });
    const closed = await c.world.addServer("password", { name: "Loopback closed port", port: await closedPort() });
    const untrusted = await c.world.addServer("password", { name: "Loopback untrusted key" });
    const cases = [
      {
        name: "untrusted key",
        server: untrusted,
        reason:
          `Host key not trusted: the key of ${sshd.host}:${sshd.port} has not been trusted yet. ` +
          "Open the server's Edit dialog and run the connection test to review and trust it.",
        before: async () => {
          await c.world.invoke("remove_known_host", { host: sshd.host, port: sshd.port });
          c.world.setHostKeyListed(false);
        },
        after: () => c.world.setHostKeyListed(true),
      },
      { name: "wrong password", server: wrong, reason: `${wrong.username}@${sshd.host}: Permission denied (publickey,password).` },
      { name: "closed port", server: closed, reason: `ssh: connect to host ${sshd.host} port ${closed.port}: Connection refused` },
    ];
    for (const { name, server, reason, before, after } of cases) {
      await before?.();
      try {
        for (const theme of name === "wrong password" ? ["dark", "light"] : ["dark"]) {
          const { app, page, pill, log } = await openRecorded(server, { theme, where: "console tab" });
          await settled(pill, "error", `Connection failed: ${reason}`);
          await waitForText(panes(page).first(), /\[Session closed - exit code 255\]/);
          const shown = await log();
          assert.ok(!shown.some(([status, text]) => status === "connected" || text === CONNECTED), `${name}: ${JSON.stringify(shown)}`);
          assert.ok(!(await app.statusTexts()).includes(CONNECTED), name);
          assert.deepEqual([...new Set(shown.map(([status]) => status))], ["connecting", "error"], name);
          if (name === "wrong password") {
            assert.deepEqual(await contrastProblems(page), [], `${theme} theme`);
            await screenshot(page, `terminal-login-failed-${theme}`);
          }
          await disconnect(c.world, page);
          // The detail view's own loads fail for the same reason, as they should.
          for (const p of await app.finish()) assert.match(p, /^console error: Failed to load live server details: /, name);
        }
      } finally {
        await after?.();
      }
    }
  });
});
