// The terminal's output: each pane of a split with only its own, a record's texts drawn only as
// text, and floods that arrive whole: headless Chromium against the real dispatcher and the
// loopback sshd.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { until, worldSkipReason } from "./harness.mjs";
import {
  REAL_CLOCK,
  countFloods,
  disconnect,
  paneText,
  panes,
  typeLine,
  waitForPrompt,
  waitForText,
  useTerminalWorld,
} from "./terminalScreen.mjs";

// Before a pane's writes are counted: the page's resizes answered, then a marker line and the
// prompt after it drawn there, so what its shell prints on its own (a redraw after the split's
// resize, the prompt after a command) is in, however late a loaded machine delivers it.
async function quiet(pane, calls, tag) {
  await until(async () => (await calls.waiting("resize_pty_session")) === 0, "the panes' resizes to be answered");
  await typeLine(pane, `echo ${tag}_$((1+1))_QUIET`);
  await waitForText(pane, new RegExp(`^${tag}_2_QUIET\\s*\\n.*\\$ $`));
}

describe("terminal output", { skip: worldSkipReason() }, () => {
  const c = useTerminalWorld();
  const { t, open } = c;

  it("hands each pane of a split only its own tab's output", async () => {
    const { page, pane, finish, calls: recorder } = await open();
    await page.getByRole("button", { name: "Split vertically" }).click();
    const split = panes(page).nth(1);
    await waitForPrompt(split);
    const writes = (p) => p.evaluate((el) => el.vcTerminal.writes());
    // Output in one pane: the other pane's terminal gets not one more write.
    for (const [busy, idle, tag] of [[pane, split, "MAIN"], [split, pane, "SPLIT"]]) {
      await quiet(idle, recorder, `IDLE_${tag}`);
      const before = await writes(idle);
      await typeLine(busy, `seq -f '${tag}-%g' 1 3000; echo ${tag}_$((2+3))_DONE`);
      await waitForText(busy, new RegExp(`^${tag}_5_DONE$`));
      const busyText = await paneText(busy);
      assert.match(busyText, new RegExp(`^${tag}-3000$`, "m"));
      assert.deepEqual(await writes(idle), before, `${tag}: the other pane's writes`);
      assert.doesNotMatch(await paneText(idle), new RegExp(`${tag}-1\\b`));
    }
    // Batched: far fewer writes than the backend's events of 4096 bytes each.
    const { calls, units } = await writes(pane);
    assert.ok(calls < units / 4096 + 20, JSON.stringify({ calls, units }));
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });

  it("echoes a key in one pane while the other pane's output is held, then delivers all of that in order", async () => {
    const { page, pane, finish } = await open();
    await page.getByRole("button", { name: "Split vertically" }).click();
    const quiet = panes(page).nth(1);
    await waitForPrompt(quiet);
    // A listener on the page's own bridge holds the flood's tab from its first line on, as a
    // pane far behind does with a promise, and checks every line of that tab as it comes.
    await page.evaluate(async () => {
      const bridge = window.__VC_BRIDGE__;
      const flood = (window.__flood = { tab: null, release: null, next: 1, inOrder: true, rest: "" });
      const handler = bridge.transformCallback((e) => {
        const { tab_id: tab, data } = e.payload;
        if (flood.tab === null && /^F-1\r?$/m.test(data)) flood.tab = tab;
        if (tab !== flood.tab) return undefined;
        const lines = (flood.rest + data).split("\n");
        flood.rest = lines.pop();
        for (const line of lines) {
          const n = /^F-(\d+)\r?$/.exec(line);
          if (!n) continue;
          if (Number(n[1]) !== flood.next) flood.inOrder = false;
          flood.next += 1;
        }
        if (flood.release) return undefined;
        return new Promise((resolve) => (flood.release = resolve));
      }, false);
      await bridge.invoke("plugin:event|listen", { event: "terminal-output", handler });
    });
    await typeLine(pane, "seq -f 'F-%g' 1 200000; echo FLOOD_$((2+3))_DONE");
    await page.waitForFunction(() => window.__flood.release !== null);

    // The held tab's output waits; the other pane's echo and its command's answer come meanwhile.
    await typeLine(quiet, "echo QUIET_$((6*7))");
    await waitForText(quiet, /^QUIET_42$/);
    assert.doesNotMatch(await paneText(pane), /^FLOOD_5_DONE$/m);
    assert.ok(await page.evaluate(() => window.__flood.next < 200001), "the flood was held meanwhile");

    await page.evaluate(() => window.__flood.release());
    await waitForText(pane, /^FLOOD_5_DONE$/);
    assert.match(await paneText(pane), /^F-200000\r?\nFLOOD_5_DONE$/m);
    assert.deepEqual(await page.evaluate(() => ({ next: window.__flood.next, inOrder: window.__flood.inOrder })), { next: 200001, inOrder: true });
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });

  it("keeps a record's texts from steering the terminal", async () => {
    // The backend refuses control characters in a saved host or user, so the banner gets none;
    // a name may still carry them, and it is drawn as text only.
    for (const overrides of [{ host: `${c.world.sshd.host}\x1b]8;;https://evil.invalid/\x07X\x1b]8;;\x07\x1b[2J` }, { username: "ops\x1b]0;pwned\x07\x1b[H" }]) {
      await assert.rejects(c.world.invoke("save_server", { server: c.world.serverRecord("password", overrides) }));
    }
    const crafted = await c.world.addServer("password", { name: "Crafted \x1b]8;;https://evil.invalid/\x07name\x1b]8;;\x07\x1b[2J" });
    const app = await t.open({ realClock: REAL_CLOCK });
    const { page } = app;
    await page.goto(`${c.world.origin}/`);
    await page.getByRole("list", { name: "Servers" }).getByRole("button", { name: /Crafted/ }).click();
    await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Terminal" }).click();
    const pane = panes(page).first();
    await waitForPrompt(pane);
    const lines = (await paneText(pane)).split("\n");
    assert.match(lines[0], /^┌─{60}┐$/, "the box is not wiped");
    assert.ok(lines.includes(`│ Target: ${crafted.username}@${crafted.host}:${crafted.port}`), JSON.stringify(lines.slice(0, 5)));
    // The name reaches the tab and the session bar as its characters, no markup, no link.
    const title = await page.getByRole("tab").first().getAttribute("title");
    assert.equal(title, `${crafted.username}@${crafted.name}`);
    assert.equal(await page.locator('[data-testid="terminal-workspace"] a').count(), 0);
    await disconnect(c.world, page);
    assert.deepEqual(await app.finish(), []);
    await c.world.invoke("delete_server", { id: crafted.id });
  });

  it("delivers every byte of twenty floods at once through the loopback bridge, to a fast and a slow reader", async () => {
    const tabs = Array.from({ length: 20 }, (_, i) => `flood-${process.pid}-${i}`);
    const fast = countFloods(c.world, tabs);
    const slow = countFloods(c.world, tabs, { pause: 5 });
    const bytes = 5 * 1024 * 1024;
    await Promise.all(
      tabs.map(async (tabId) => {
        await c.world.invoke("create_pty_session", { tabId, serverId: c.server.id, cols: 120, rows: 40, title: "bash" });
        // The remote terminal passes the output on as it is (no CR put before each LF): the
        // bytes the bridge must deliver are the ones counted, and the remote's line discipline
        // does not spend the run's time turning 2.6 million newlines into pairs.
        await c.world.invoke("write_pty_input", { tabId, data: `stty -opost; yes | head -c ${bytes}; echo VC_FLOOD_$((1+1))_END\r` });
      }),
    );
    const expected = Object.fromEntries(tabs.map((t) => [t, bytes / 2]));
    assert.deepEqual(await fast, expected, "fast reader");
    assert.deepEqual(await slow, expected, "slow reader");
    await Promise.all(tabs.map((tabId) => c.world.invoke("close_pty_session", { tabId })));
  });
});
