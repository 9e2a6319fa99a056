// What the terminal's renderer really draws, read from pictures of the pane in headless Chromium
// against the real dispatcher and the loopback sshd: the palette's colours, a wide character over
// two cells, the selection and the search highlight. The buffer can be right while the renderer
// draws something else; only pixels tell.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshot, until, worldSkipReason } from "./harness.mjs";
import { disconnect, paneText, typeLine, useTerminalWorld, waitForPrompt, waitForText } from "./terminalScreen.mjs";

const BACKGROUND = [0x0f, 0x17, 0x2a];
const RED = [0xf4, 0x3f, 0x5e];
const GREEN = [0x22, 0xc5, 0x5e];
// The selection colour, rgba(56, 189, 248, 0.35), over the background.
const SELECTED = [56, 189, 248].map((v, i) => Math.round(v * 0.35 + BACKGROUND[i] * 0.65));

// The line the remote prints: "VCDRAW" (columns 0-5), four cells on red (6-9), four on green
// (10-13), "B" (14), the wide 界 (15-16) and "C" (17). Written as octal bytes, so the command line
// itself holds none of it and the shell's locale does not matter.
const LINE_COMMAND = String.raw`printf 'VCDRAW\033[41m    \033[42m    \033[0mB\347\225\214C\n'`;
const LINE = "VCDRAW        B界C";

// In the page: the mean colour of each cell asked for, from a picture of the pane's screen.
async function cellColours(pane, row, cols) {
  const screen = pane.locator(".xterm-screen");
  const box = await screen.boundingBox();
  const size = await pane.evaluate((el) => el.vcTerminal.size());
  const png = (await screen.screenshot()).toString("base64");
  return pane.evaluate(
    async (el, { png, row, cols, size, box }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = Object.assign(document.createElement("canvas"), { width: image.width, height: image.height });
      const ctx = canvas.getContext("2d", { willReadFrequently: true });
      ctx.drawImage(image, 0, 0);
      const scale = image.width / box.width;
      const w = (box.width / size.cols) * scale;
      const h = (box.height / size.rows) * scale;
      return cols.map((col) => {
        // The cell less a pixel on every side, away from its neighbours' antialiasing.
        const data = ctx.getImageData(Math.round(col * w) + 1, Math.round(row * h) + 1, Math.max(1, Math.floor(w) - 2), Math.max(1, Math.floor(h) - 2)).data;
        const sum = [0, 0, 0];
        let inked = 0;
        for (let i = 0; i < data.length; i += 4) {
          for (let c = 0; c < 3; c += 1) sum[c] += data[i + c];
          if (data[i] + data[i + 1] + data[i + 2] > 3 * 0x60) inked += 1;
        }
        const n = data.length / 4;
        return { mean: sum.map((s) => Math.round(s / n)), inked };
      });
    },
    { png, row, cols, size, box },
  );
}

const near = (actual, expected, slack = 14) => actual.every((v, i) => Math.abs(v - expected[i]) <= slack);

// The row of the printed line among the rows in view.
async function lineRow(pane) {
  const lines = (await paneText(pane)).split("\n");
  const at = lines.findIndex((l) => l === LINE);
  assert.ok(at >= 0, `the line is in the buffer: ${lines.slice(-8).join(" | ")}`);
  return at - (await pane.evaluate((el) => el.vcTerminal.viewportY()));
}

async function cellCentre(pane, col, row) {
  const box = await pane.locator(".xterm-screen").boundingBox();
  const { cols, rows } = await pane.evaluate((el) => el.vcTerminal.size());
  return { x: box.x + ((col + 0.5) * box.width) / cols, y: box.y + ((row + 0.5) * box.height) / rows };
}

describe("the terminal's renderer", { skip: worldSkipReason() }, () => {
  const c = useTerminalWorld();

  it("draws the palette's colours, a wide character over two cells, the selection and the search highlight", async () => {
    const { page, pane, finish } = await c.open();
    const renderer = await pane.evaluate((el) => el.vcTerminal.renderer());
    await typeLine(pane, "clear");
    await waitForPrompt(pane);
    await typeLine(pane, LINE_COMMAND);
    await waitForText(pane, /^VCDRAW {8}B界C$/);
    await waitForPrompt(pane);
    const row = await lineRow(pane);

    // Drawn a frame later than parsed: wait for the colours themselves.
    let cells;
    await until(async () => {
      cells = await cellColours(pane, row, [7, 11, 14, 15, 16, 17, 18, 30]);
      return near(cells[0].mean, RED, 20) && near(cells[1].mean, GREEN, 20);
    }, `red and green cells drawn by the ${renderer} renderer`);
    const [red, green, b, wideLeft, wideRight, c17, after, blank] = cells;
    assert.ok(near(red.mean, RED, 20), `red cell ${red.mean}`);
    assert.ok(near(green.mean, GREEN, 20), `green cell ${green.mean}`);
    assert.ok(near(blank.mean, BACKGROUND, 6), `empty cell ${blank.mean}`);
    // The wide character is drawn across both of its cells, and what follows it stays in its own.
    for (const [name, cell] of Object.entries({ b, wideLeft, wideRight, c17 })) assert.ok(cell.inked > 0, `${name} shows a glyph`);
    assert.equal(after.inked, 0, "the cell after C is empty");
    await screenshot(page, `terminal-drawing-${renderer}`);

    // A drag over empty cells of the line is drawn in the selection colour.
    const from = await cellCentre(pane, 24, row);
    const to = await cellCentre(pane, 40, row);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    await until(async () => near((await cellColours(pane, row, [30]))[0].mean, SELECTED, 10), "the selection drawn");
    assert.ok(near((await cellColours(pane, row, [50]))[0].mean, BACKGROUND, 6), "cells past the selection stay unselected");
    await screenshot(page, `terminal-drawing-${renderer}-selection`);

    // The session bar's search highlights the match it finds.
    await page.mouse.click((await cellCentre(pane, 60, row + 2)).x, (await cellCentre(pane, 60, row + 2)).y);
    const before = (await cellColours(pane, row, [8]))[0].mean;
    await page.getByRole("button", { name: /^Search in scrollback/ }).click();
    await page.getByPlaceholder("Find in scrollback...").fill("DRAW    ");
    await until(async () => (await pane.evaluate((el) => el.vcTerminal.selection())) === "DRAW    ", "the match selected");
    // The match's cells on red (6-9) are drawn in the highlight, no longer plain red.
    const changed = (now) => now.reduce((sum, v, i) => sum + Math.abs(v - before[i]), 0) > 60;
    await until(async () => changed((await cellColours(pane, row, [8]))[0].mean), "the match highlighted");
    await screenshot(page, `terminal-drawing-${renderer}-search`);

    await disconnect(c.world, page);
    await finish();
  });
});
