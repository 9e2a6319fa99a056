// The terminal of accounts whose login shell is not bash (fish, tcsh), in headless Chromium
// against the real dispatcher and the loopback sshd: the start-up reaches its prompt with no
// error line from the login shell, and a typed command's output is drawn.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshot, worldSkipReason } from "./harness.mjs";
import {
  REAL_CLOCK,
  disconnect,
  panes,
  paneText,
  typeLine,
  waitForPrompt,
  waitForText,
  useTerminalWorld,
} from "./terminalScreen.mjs";

// What the login shells print when they are handed text they cannot read.
const SHELL_ERRORS = /bad trap|Illegal variable|Unsupported use|syntax error|parse error|Unknown command|Unmatched|not found/;

describe("terminal on other login shells", { skip: worldSkipReason() }, () => {
  const c = useTerminalWorld();
  const { t } = c;

  // One in each theme, for the screenshots.
  for (const [kind, theme] of [
    ["fish", "dark"],
    ["tcsh", "light"],
  ]) {
    it(`reaches the prompt of a ${kind} account and runs a command`, async () => {
      const server = await c.world.addServer(kind);
      assert.equal(c.world.sshd.users[kind].login_shell.endsWith(kind), true);
      const app = await t.open({ realClock: REAL_CLOCK, colorScheme: theme });
      const { page } = app;
      // The server's own Console tab (the main navigation opens the first server's terminal).
      await app.openTab(server, "Console");
      await page.getByTestId("terminal-workspace").waitFor();
      const pane = panes(page).first();
      await waitForPrompt(pane);
      assert.match(await paneText(pane), new RegExp(`${server.username}@`));
      await typeLine(pane, "echo vc-$((40+2))");
      const text = await waitForText(pane, /^vc-42$/);
      assert.doesNotMatch(text, SHELL_ERRORS);
      await screenshot(page, `terminal-${kind}-${theme}`);
      await disconnect(c.world, page);
      assert.deepEqual(await app.finish(), []);
    });
  }
});
