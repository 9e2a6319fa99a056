// The terminal screen in headless Chromium against the real dispatcher and the loopback sshd: real
// ssh sessions, real shells (terminalScreen.mjs reads what the terminal draws). Its controls (zoom,
// Tab, the session bar's tools, links): terminalControls.test.mjs; its layout and both themes:
// terminalLayout.test.mjs; the split's output and floods of output: terminalOutput.test.mjs.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { describe, it } from "node:test";
import { screenshot, until, worldSkipReason } from "./harness.mjs";
import {
  REAL_CLOCK,
  disconnect,
  paneText,
  panes,
  shellPid,
  typeLine,
  waitForClients,
  waitForPrompt,
  waitForText,
  useTerminalWorld,
} from "./terminalScreen.mjs";

describe("terminal screen", { skip: worldSkipReason() }, () => {
  const c = useTerminalWorld();
  const { t, open } = c;

  it("runs a command in a real shell under the banner, and the output is read back", async () => {
    const { page, pane, finish } = await open();
    const text = await paneText(pane);
    assert.match(text, /Veltor Console — Ultra-Fast Linux PTY Terminal/);
    assert.match(text, new RegExp(`Target: ${c.server.username}@${c.server.host}:${c.server.port}`));
    await assert.doesNotReject(page.getByText("Connected (Live Shell)").waitFor());
    await typeLine(pane, "echo $((6*7))");
    await waitForText(pane, /^42$/);
    await screenshot(page, "terminal-dark");
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });

  it("carries multi-byte text intact both ways", async () => {
    const { page, pane, finish } = await open();
    // Out: one printf of the raw bytes, so the echoed command line cannot contain the characters.
    await typeLine(pane, String.raw`printf 'OUT:\342\202\254 \344\270\255 \360\237\230\200:END\n'`);
    await waitForText(pane, /^OUT:€ 中 😀:END$/);
    // In: the characters typed, their bytes as the shell received them. The fixture's logins get
    // no locale, and readline in the C locale turns 8-bit input into meta keys.
    await typeLine(pane, "export LC_ALL=C.UTF-8");
    await typeLine(pane, "printf %s '€中😀' | od -An -tx1 | tr -d ' \\n'; echo");
    await waitForText(pane, /^e282ace4b8adf09f9880$/);
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });

  it("tells the remote terminal its size, and again after the page is resized", async () => {
    const { page, pane, finish } = await open();
    const sttyFollows = async () => {
      const { cols, rows } = await pane.evaluate((el) => el.vcTerminal.size());
      await typeLine(pane, "clear; stty size");
      await waitForText(pane, new RegExp(`^${rows} ${cols}$`));
      return { cols, rows };
    };
    const first = await sttyFollows();
    await page.setViewportSize({ width: 900, height: 560 });
    await page.waitForFunction(
      ([el, cols]) => el.vcTerminal.size().cols < cols,
      [await pane.elementHandle(), first.cols],
    );
    const second = await sttyFollows();
    assert.ok(second.cols < first.cols && second.rows < first.rows, JSON.stringify({ first, second }));
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });

  it("gives every tab and the split a shell of their own, and a closed tab keeps no ssh", async () => {
    const { page, pane, finish } = await open();
    const first = await shellPid(pane);
    assert.equal((await waitForClients(c.world, page, 1)).length, 1);

    await page.getByRole("button", { name: "New tab" }).click();
    await assert.doesNotReject(page.getByRole("tab", { name: `${c.server.username}@${c.server.name} (2)` }).waitFor());
    const second = await shellPid(panes(page).first());
    assert.notEqual(second, first);

    await page.getByRole("button", { name: "Split vertically" }).click();
    const split = panes(page).nth(1);
    const third = await shellPid(split);
    assert.equal(new Set([first, second, third]).size, 3);
    const bothShown = await waitForClients(c.world, page, 2);
    await screenshot(page, "terminal-split");

    // Closing the active second tab: its ssh goes, the first tab comes back with a new shell.
    await page.getByRole("button", { name: `Close tab ${c.server.username}@${c.server.name} (2)` }).click();
    const fourth = await shellPid(panes(page).first());
    assert.ok(![first, second, third].includes(fourth));
    const after = await waitForClients(c.world, page, 2);
    assert.equal(after.filter((p) => bothShown.includes(p)).length, 1, "only the split's ssh stays");
    // The closed tab's shell is gone on the server too (the loopback server is this machine). The
    // shell ends once sshd has seen the connection close, a moment after the client went.
    await until(() => !existsSync(`/proc/${second}`), `the closed tab's shell ${second} to end`);
    // The split's own shell is still there and answers.
    await typeLine(split, `echo SPLIT:$((${third}+0))`);
    await waitForText(split, new RegExp(`^SPLIT:${third}$`));
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });

  it("keeps exactly one live session when restarted while still connecting", async () => {
    const app = await t.open({ realClock: REAL_CLOCK });
    const { page } = app;
    // Holds the first create call so the pane is still connecting when Reconnect is pressed.
    const held = [];
    let holding = true;
    await page.route(`${c.world.origin}/invoke`, (route) => {
      const body = route.request().postData() ?? "";
      if (holding && body.includes('"create_pty_session"')) {
        holding = false;
        held.push(route);
        return;
      }
      return route.continue();
    });
    await app.openTerminal(c.server);
    const pane = panes(page).first();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="terminal-host"]').length === 1);
    while (held.length === 0) await page.waitForTimeout(20);
    await assert.doesNotReject(page.getByText(/^Connecting to /).waitFor());
    await page.getByRole("button", { name: "Reconnect" }).click();
    await waitForPrompt(pane);
    // Now the first create reaches the backend and succeeds; its start is over, so its session
    // must be closed again without touching the new one.
    const heldTab = JSON.parse(held[0].request().postData()).args.tabId;
    const closed = page.waitForRequest((r) => {
      const body = r.postData() ?? "";
      return body.includes('"close_pty_session"') && JSON.parse(body).args.tabId === heldTab;
    });
    await held[0].continue();
    await closed;
    const pid = await shellPid(pane);
    await waitForClients(c.world, page, 1);
    await typeLine(pane, "echo ALIVE:$((40+2)):$$");
    await waitForText(pane, new RegExp(`^ALIVE:42:${pid}$`));
    assert.doesNotMatch(await paneText(pane), /Session closed/);
    await disconnect(c.world, page);
    assert.deepEqual(await app.finish(), []);
  });
});
