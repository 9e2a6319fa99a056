// The usage bars of the processes tab as they are drawn, against the real dispatcher and the
// loopback sshd: each bar's fill is as long as its figure (none at 0 %, the whole track at 100 %
// and above) and takes its colour by threshold, in both themes. The bars are read from the pixels
// on screen, so a fill that is drawn at the wrong length or in the wrong colour fails whatever
// elements draw it.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { LIST_ROWS, screenshot, useWorld, worldSkipReason } from "./harness.mjs";

// The track's width in pixels.
const TRACK = 64;

// CPU: over 50 % critical, over 15 % a warning, else the accent. RAM: over 50 % critical, over
// 20 % a warning, else cyan. Each case is one process, named by its command.
const CASES = [
  { command: "idle", cpu: 0, mem: 0, cpuColour: "--accent", memColour: "#06b6d4" },
  { command: "low", cpu: 15, mem: 20, cpuColour: "--accent", memColour: "#06b6d4" },
  { command: "warm", cpu: 15.1, mem: 20.1, cpuColour: "--status-warn", memColour: "--status-warn" },
  { command: "busy", cpu: 50, mem: 50, cpuColour: "--status-warn", memColour: "--status-warn" },
  { command: "hot", cpu: 50.1, mem: 50.1, cpuColour: "--status-crit", memColour: "--status-crit" },
  { command: "full", cpu: 100, mem: 99.9, cpuColour: "--status-crit", memColour: "--status-crit" },
  // ps counts a process on several cores over 100 %: the bar stops at its track's end.
  { command: "cores", cpu: 180.5, mem: 62.5, cpuColour: "--status-crit", memColour: "--status-crit" },
];

// In the page: the middle line of pixels of a PNG, as [r, g, b] triples.
function middleLine(base64) {
  return (async () => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const g = canvas.getContext("2d");
    g.drawImage(image, 0, 0);
    const data = g.getImageData(0, Math.floor(image.height / 2), image.width, 1).data;
    const line = [];
    for (let i = 0; i < data.length; i += 4) line.push([data[i], data[i + 1], data[i + 2]]);
    return line;
  })();
}

// In the page: a colour (a token's name or a hex value) as [r, g, b] in the theme shown.
function rgbOf(colour) {
  const probe = document.createElement("span");
  probe.style.color = colour.startsWith("--") ? `var(${colour})` : colour;
  document.body.append(probe);
  const value = getComputedStyle(probe).color;
  probe.remove();
  const parts = value.match(/[\d.]+/g).map(Number);
  // "color(srgb r g b)" holds fractions, "rgb(r, g, b)" bytes.
  return value.startsWith("color(") ? parts.slice(0, 3).map((v) => Math.round(v * 255)) : parts.slice(0, 3);
}

const close = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 6);

// How many pixels of a line are the fill's: each pixel counts for how far its colour lies from
// the track's towards the fill's, so the soft edges at the fill's ends count for what they cover.
function filledLength(line, track, fill) {
  const axis = fill.map((v, i) => v - track[i]);
  const norm = axis.reduce((sum, v) => sum + v * v, 0);
  return line.reduce((sum, p) => {
    const t = p.reduce((dot, v, i) => dot + (v - track[i]) * axis[i], 0) / norm;
    return sum + Math.min(1, Math.max(0, t));
  }, 0);
}

describe("processes tab usage bars", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let server;

  before(async () => {
    server = await t.world.addServer("password", { name: "Bar box" });
    const lines = CASES.map(
      ({ command, cpu, mem }, i) => `printf '%7d %7d %-8s %5.1f %4.1f %5d S    10:00:00 %s\\n' ${i + 500} 1 app ${cpu} ${mem} 4000 ${command}`,
    );
    t.world.addStub(
      "ps",
      `#!/bin/sh\ncase "$2" in pid,ppid,user*)\n  echo "    PID    PPID USER     %CPU %MEM   RSS STAT  STARTED COMMAND"\n` +
        `${lines.map((l) => `  ${l}\n`).join("")}  exit 0 ;;\nesac\nexec /usr/bin/ps "$@"\n`,
    );
  });

  for (const colorScheme of ["dark", "light"]) {
    it(`draws each bar as long as its figure and in its threshold's colour (${colorScheme})`, async () => {
      const app = await t.open({ colorScheme });
      const { page } = app;
      await app.openTab(server, "Processes");
      await page.getByText(`Showing ${CASES.length} of ${CASES.length} processes`).waitFor();
      await page.getByRole("button", { name: "Pause Live Polling" }).click();
      // Away from the rows: a row under the pointer is drawn in its hover look.
      await page.mouse.move(0, 0);
      const track = await page.evaluate(rgbOf, "--border-subtle");
      for (const c of CASES) {
        const row = page.locator(LIST_ROWS).filter({ has: page.getByRole("cell", { name: c.command, exact: true }) });
        for (const [column, percent, colour] of [
          [2, c.cpu, c.cpuColour],
          [3, c.mem, c.memColour],
        ]) {
          const what = `${c.command}: the bar of ${percent} % (column ${column + 1})`;
          const cell = row.getByRole("cell").nth(column);
          assert.equal((await cell.innerText()).split("\n")[0].trim(), `${percent.toFixed(1)}%`);
          const bar = cell.locator(":scope > div");
          const box = await bar.boundingBox();
          assert.equal(Math.round(box.width), TRACK, `${what}: the track's width`);
          const line = await page.evaluate(middleLine, (await bar.screenshot()).toString("base64"));
          const fill = await page.evaluate(rgbOf, colour);
          const filled = filledLength(line, track, fill);
          const expected = (Math.min(100, percent) / 100) * TRACK;
          assert.ok(Math.abs(filled - expected) <= 1.5, `${what}: ${filled.toFixed(1)} px filled, ${expected.toFixed(1)} expected`);
          // The fill runs from the left in its colour; the rest is the track's ground.
          if (expected >= 4) {
            assert.ok(close(line[1], fill), `${what}: the fill does not start at the left`);
            assert.ok(close(line[Math.floor(expected / 2)], fill), `${what}: the fill is not ${colour}: ${line[Math.floor(expected / 2)]}`);
          }
          if (expected <= TRACK - 4) assert.ok(close(line[TRACK - 2], track), `${what}: the track's end is not its own ground`);
        }
      }
      await screenshot(page, `processes-bars-${colorScheme}`);
      assert.deepEqual(await app.finish(), []);
    });
  }
});
