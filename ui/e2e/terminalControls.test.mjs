// The terminal's controls in headless Chromium against the real dispatcher and the loopback sshd:
// zoom, Tab kept for completion, the session bar's clear and find, and links opened through the
// shell, on real ssh sessions and real shells.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { until, worldSkipReason } from "./harness.mjs";
import {
  disconnect,
  paneText,
  shellPid,
  typeLine,
  waitForPrompt,
  waitForText,
  useTerminalWorld,
} from "./terminalScreen.mjs";

// Puts the mouse on the cell `col` of the first line that `matches`, read afresh each time, until
// xterm shows a link under it (its pointer cursor). The cell's place is worked out from the buffer
// and the pane's size, and both may still move: closing the search bar grows the pane, and the fit
// that follows changes its rows and the lines in view.
async function pointAtLink(pane, matches, col) {
  const page = pane.page();
  const screen = pane.locator(".xterm-screen");
  let at = null;
  await until(async () => {
    const lines = (await paneText(pane)).split("\n");
    const row = lines.findIndex(matches);
    const viewportTop = await pane.evaluate((el) => el.vcTerminal.viewportY());
    const box = await screen.boundingBox();
    const { cols, rows } = await pane.evaluate((el) => el.vcTerminal.size());
    const x = box.x + ((col + 0.5) * box.width) / cols;
    const y = box.y + ((row - viewportTop + 0.5) * box.height) / rows;
    // Two moves: xterm looks for a link when the pointer moves within the screen.
    await page.mouse.move(x, y);
    await page.mouse.move(x + 1, y);
    at = { x: x + 1, y };
    return screen.evaluate((el) => el.classList.contains("xterm-cursor-pointer"));
  }, "a link under the pointer");
  return at;
}

describe("terminal controls", { skip: worldSkipReason() }, () => {
  const c = useTerminalWorld();
  const { open } = c;

  it("restarts on zoom with a new shell at the new size, and each cursor button press moves once", async () => {
    const { page, pane, finish } = await open();
    const before = await shellPid(pane);
    await page.getByRole("button", { name: "Increase font size" }).click();
    await assert.doesNotReject(page.getByText("14px").waitFor());
    const after = await shellPid(pane);
    assert.notEqual(after, before);
    assert.doesNotMatch(await paneText(pane), new RegExp(`^PID:1000:${before}$`, "m"), "the old terminal is gone");

    await page.keyboard.type("echo ab");
    await page.getByRole("button", { name: "Move cursor left" }).click();
    await page.keyboard.type("X");
    await page.keyboard.press("Enter");
    await waitForText(pane, /^aXb$/);
    // The press did not take the focus away from the terminal.
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("xterm-helper-textarea")), true);
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });

  it("keeps Tab in the terminal for completion", async () => {
    const { page, pane, finish } = await open();
    await typeLine(pane, "mkdir -p ~/vc-tab-dir-quokka && echo MADE");
    await waitForText(pane, /^MADE$/);
    await page.keyboard.type("cd ~/vc-tab-dir-quo");
    await page.keyboard.press("Tab");
    await page.keyboard.type("&& pwd");
    await page.keyboard.press("Enter");
    await waitForText(pane, /\/vc-tab-dir-quokka$/);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("xterm-helper-textarea")), true);
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });

  it("clears the pane from the session bar, finds text, and opens links through the shell", async () => {
    const { page, pane, finish } = await open();
    await typeLine(pane, "echo FIND$((1+1))ME https://example.invalid/vc-link-check");
    await waitForText(pane, /^FIND2ME https:\/\/example\.invalid\/vc-link-check$/);

    await page.getByRole("button", { name: "Search in scrollback (Ctrl+F)" }).click();
    await page.getByPlaceholder("Find in scrollback...").fill("find2me");
    await page.waitForFunction((el) => el.vcTerminal.selection() === "FIND2ME", await pane.elementHandle());
    await page.getByRole("button", { name: "Close search" }).click();

    // A click on the link asks the shell to open it; the page stays where it is.
    const pagesBefore = page.context().pages().length;
    const opened = page.waitForRequest((r) => r.url().endsWith("/invoke") && (r.postData() ?? "").includes("plugin:shell|open"));
    const { x, y } = await pointAtLink(pane, (l) => /^FIND2ME https/.test(l), "FIND2ME ".length + 4);
    await page.mouse.click(x, y);
    const request = await opened;
    assert.deepEqual(JSON.parse(request.postData()).args, { path: "https://example.invalid/vc-link-check" });
    assert.equal(page.context().pages().length, pagesBefore, "no new window");
    assert.equal(page.url(), `${c.world.origin}/`);

    await page.getByRole("button", { name: "Clear terminal screen (Ctrl+K)" }).click();
    await page.waitForFunction((el) => !/FIND2ME/.test(el.vcTerminal.text()), await pane.elementHandle());
    await waitForPrompt(pane);
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });
  it("opens a link the remote prints as OSC 8 through the shell's opener, with no window and no dialog", async () => {
    const { page, pane, finish } = await open();
    const dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    // The link's text is not its address; the address shows as the tooltip.
    await typeLine(pane, String.raw`printf '\033]8;;https://example.invalid/osc8-check\033\\OSC8-%s\033]8;;\033\\\n' LINK`);
    await waitForText(pane, /^OSC8-LINK$/);
    const pagesBefore = page.context().pages().length;
    const opened = page.waitForRequest((r) => r.url().endsWith("/invoke") && (r.postData() ?? "").includes("plugin:shell|open"));
    const { x, y } = await pointAtLink(pane, (l) => l === "OSC8-LINK", 3);
    await page.waitForFunction((el) => el.title === "https://example.invalid/osc8-check", await pane.elementHandle());
    await page.mouse.click(x, y);
    const request = await opened;
    assert.deepEqual(JSON.parse(request.postData()).args, { path: "https://example.invalid/osc8-check" });
    await page.waitForTimeout(200);
    assert.deepEqual(dialogs, [], "no browser dialog");
    assert.equal(page.context().pages().length, pagesBefore, "no new window");
    assert.equal(page.url(), `${c.world.origin}/`);
    await disconnect(c.world, page);
    assert.deepEqual(await finish(), []);
  });
});
