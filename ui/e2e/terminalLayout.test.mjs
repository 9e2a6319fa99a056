// The terminal's layout: a split pane's header at 1280 px, the height it fills at every window
// size, and its bars readable in both themes: headless Chromium against the real dispatcher and
// the loopback sshd.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshot, worldSkipReason } from "./harness.mjs";
import {
  REAL_CLOCK,
  assertTheme,
  contrastProblems,
  disconnect,
  headerBoxes,
  inViewport,
  overlaps,
  panes,
  screenLines,
  typeLine,
  waitForClients,
  waitForPrompt,
  waitForText,
  useTerminalWorld,
} from "./terminalScreen.mjs";

describe("terminal layout", { skip: worldSkipReason() }, () => {
  const c = useTerminalWorld();
  const { t, open } = c;

  it("keeps every control of a split pane's header apart at 1280 px, in both panes", async () => {
    const { page, finish } = await open();
    await page.getByRole("button", { name: "Split vertically" }).click();
    await waitForPrompt(panes(page).nth(1));
    await page.getByText("Internet: Online").nth(1).waitFor({ state: "attached" });
    const headers = await headerBoxes(page);
    assert.equal(headers.length, 2);
    for (const { outer, parts } of headers) {
      const names = parts.map((p) => p.name);
      for (const wanted of ["Move cursor left", "Move cursor right", "Decrease font size", "Increase font size", "Copy selected text", "Clear terminal buffer (Ctrl+L)", "Reconnect SSH session", "Internet: Online"]) {
        assert.ok(names.includes(wanted), `${wanted} in ${JSON.stringify(names)}`);
      }
      for (let i = 0; i < parts.length; i += 1) {
        assert.ok(parts[i].left >= outer.left - 0.5 && parts[i].right <= outer.right + 0.5, `${parts[i].name} inside the header`);
        for (let j = i + 1; j < parts.length; j += 1) {
          const a = parts[i];
          const b = parts[j];
          // A button and what it holds are one control.
          const nested = (a.left <= b.left && a.right >= b.right && a.top <= b.top && a.bottom >= b.bottom) || (b.left <= a.left && b.right >= a.right && b.top <= a.top && b.bottom >= a.bottom);
          assert.ok(nested || !overlaps(a, b), `${a.name} overlaps ${b.name}`);
        }
      }
      const who = parts.find((p) => p.name === `${c.server.username}@${c.server.host}`);
      const status = parts.find((p) => p.name === "Connected (Live Shell)");
      assert.ok(who && who.right - who.left > 40, `user@host keeps room: ${JSON.stringify(who)}`);
      assert.ok(status && status.right - status.left > 40, `status keeps room: ${JSON.stringify(status)}`);
    }
    // The labels that gave way are still the buttons' names.
    await assert.doesNotReject(page.getByRole("button", { name: "Reconnect" }).nth(1).waitFor());
    await assert.doesNotReject(page.getByRole("button", { name: "Copy" }).nth(1).waitFor());
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });

  it("fills the height under its bars at every window size, keeps the bars in view and tells the remote its size", async () => {
    const app = await t.open({ realClock: REAL_CLOCK });
    const { page } = app;
    for (const [where, size] of [["terminal view", { width: 1024, height: 640 }], ["console tab", { width: 1024, height: 640 }], ["console tab", { width: 1280, height: 800 }], ["terminal view", { width: 1600, height: 1000 }], ["console tab", { width: 1920, height: 1080 }]]) {
      await page.setViewportSize(size);
      if (where === "terminal view") await app.openTerminal(c.server);
      else await app.openTab(c.server, "Console");
      const pane = panes(page).first();
      await waitForPrompt(pane);
      await typeLine(pane, "seq 200");
      await waitForText(pane, /^200$/);
      await waitForPrompt(pane);
      const label = `${where} at ${size.width}x${size.height}`;
      for (const name of ["Disconnect session", "Split vertically", "Reconnect", "Increase font size"]) {
        const box = await page.getByRole("button", { name }).first().boundingBox();
        assert.ok(inViewport(box, size), `${label}: ${name} in view: ${JSON.stringify(box)}`);
      }
      // The terminal reaches down to its frame's bottom, and the frame to the window's.
      const host = await pane.boundingBox();
      const workspace = await page.getByTestId("terminal-workspace").boundingBox();
      assert.ok(Math.abs(host.y + host.height - (workspace.y + workspace.height)) <= 2, `${label}: ${JSON.stringify({ host, workspace })}`);
      assert.ok(size.height - (workspace.y + workspace.height) <= 26, `${label}: workspace bottom ${workspace.y + workspace.height}`);
      // The prompt is the last line drawn.
      const shown = (await screenLines(pane)).map((l) => l.trimEnd());
      const last = shown.findLastIndex((l) => l !== "");
      assert.match(shown[last] + " ", /\$ $/, `${label}: ${JSON.stringify(shown.slice(-3))}`);
      assert.equal(shown[last - 1], "200", label);
      const { cols, rows } = await pane.evaluate((el) => el.vcTerminal.size());
      await typeLine(pane, "clear; stty size");
      await waitForText(pane, new RegExp(`^${rows} ${cols}$`));
      await page.getByRole("button", { name: "Disconnect session" }).click();
      await waitForClients(c.world, page, 0);
    }
    assert.deepEqual(await app.finish(), []);
  });

  it("draws its bars readably in both themes, and keeps the Console tab's bars in view when the terminal is clicked", async () => {
    for (const theme of ["light", "dark"]) {
      // The page follows the system's colour scheme by default, as a new user's does.
      const app = await t.open({ realClock: REAL_CLOCK, colorScheme: theme });
      const { page } = app;
      await app.openTerminal(c.server);
      await assertTheme(page, theme);
      const pane = panes(page).first();
      await waitForPrompt(pane);
      await page.getByRole("button", { name: "New tab" }).click();
      await waitForPrompt(panes(page).first());
      await page.getByRole("button", { name: "Search in scrollback (Ctrl+F)" }).click();
      await page.getByPlaceholder("Find in scrollback...").fill("seq");
      await page.getByRole("button", { name: "Split vertically" }).click();
      await waitForPrompt(panes(page).nth(1));
      await page.getByText("Internet: Online").nth(1).waitFor({ state: "attached" });
      assert.deepEqual(await contrastProblems(page), [], `${theme} theme`);
      await screenshot(page, `terminal-split-${theme}`);
      await page.getByRole("button", { name: "Disconnect session" }).click();
      await waitForClients(c.world, page, 0);

      await app.openTerminal(c.server);
      await waitForPrompt(panes(page).first());
      await typeLine(panes(page).first(), "ls -la --color=always /etc | head -20");
      await page.waitForTimeout(300);
      await screenshot(page, `terminal-view-${theme}`);
      await page.getByRole("button", { name: "Disconnect session" }).click();
      await waitForClients(c.world, page, 0);

      // The Console tab at the default window size: a click into the terminal and a long output
      // leave the bars where they are and the prompt on the last line.
      await app.openTab(c.server, "Console");
      const consolePane = panes(page).first();
      await waitForPrompt(consolePane);
      await consolePane.click();
      await typeLine(consolePane, "seq 200");
      await waitForText(consolePane, /^200$/);
      await waitForPrompt(consolePane);
      const viewport = page.viewportSize();
      assert.ok(inViewport(await page.getByRole("button", { name: "Reconnect" }).boundingBox(), viewport), `${theme}: Reconnect in view`);
      assert.ok(inViewport(await page.getByRole("button", { name: "Disconnect session" }).boundingBox(), viewport), `${theme}: session bar in view`);
      const shown = (await screenLines(consolePane)).map((l) => l.trimEnd());
      const last = shown.findLastIndex((l) => l !== "");
      assert.match(shown[last] + " ", /\$ $/);
      assert.equal(shown[last - 1], "200");
      assert.deepEqual(await contrastProblems(page), [], `${theme} theme, console tab`);
      await screenshot(page, `terminal-console-${theme}`);
      await page.getByRole("button", { name: "Disconnect session" }).click();
      await waitForClients(c.world, page, 0);
      assert.deepEqual(await app.finish(), [], theme);
    }
  });
});
