// The terminal's browser tests (terminal*.test.mjs): their world and what they read of the
// screen. The terminal draws on a canvas, so the tests read what it shows from its buffer (the
// pane's host element carries a small reader for this).
import { readdirSync, readFileSync } from "node:fs";
import { afterEach, before } from "node:test";
import { injectAxe } from "./contrast.mjs";
import { useWorld } from "./harness.mjs";

// The reason for the real clock (harness.mjs).
export const REAL_CLOCK = "xterm draws on animation frames; the terminal view polls nothing";

// useWorld() with a saved password server (c.server) and, after each test, no ssh client of a
// terminal left: a test that failed half-way leaves its sessions open, and the next tests count
// the clients. c.open() is a page on that server's terminal view with its first prompt drawn.
export function useTerminalWorld() {
  const t = useWorld();
  const c = { t, world: null, server: null };

  before(async () => {
    c.world = t.world;
    c.server = await c.world.addServer("password");
  });

  afterEach(async () => {
    for (const pid of terminalClients(c.world)) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // Gone already.
      }
    }
    const giveUp = Date.now() + 10_000;
    while (terminalClients(c.world).length > 0 && Date.now() < giveUp) await new Promise((r) => setTimeout(r, 50));
  });

  c.open = async () => {
    const app = await t.open({ realClock: REAL_CLOCK });
    const { page } = app;
    await app.openTerminal(c.server);
    const pane = panes(page).first();
    await waitForPrompt(pane);
    return { page, pane, finish: app.finish, calls: app.calls };
  };
  return c;
}

// For the benchmark: a saved server's terminal view, reached as a user does, past the splash and
// through the sidebar.
export async function openTerminal(page, origin, server) {
  await page.goto(`${origin}/`);
  await page.getByRole("list", { name: "Servers" }).getByRole("button", { name: server.name }).click();
  await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Terminal" }).click();
  await page.getByTestId("terminal-workspace").waitFor();
}

// The local ssh clients of interactive sessions to this world's sshd.
export function terminalClients(world) {
  const port = String(world.sshd.port);
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, "utf8").trim() !== "ssh") continue;
      const argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      const p = argv.indexOf("-p");
      if (argv.includes("-tt") && p >= 0 && argv[p + 1] === port) pids.push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  return pids;
}

// Waits until this many clients run; like the page waits, the limit only keeps a broken run from
// hanging.
export async function waitForClients(world, page, count) {
  const giveUp = Date.now() + 120_000;
  for (;;) {
    const now = terminalClients(world);
    if (now.length === count) return now;
    if (Date.now() > giveUp) throw new Error(`expected ${count} terminal ssh clients, see ${now.length}`);
    await page.waitForTimeout(100);
  }
}

// Leaves the screen as a user does, so the next test starts with no session of this one.
export async function disconnect(world, page) {
  await page.getByRole("button", { name: "Disconnect session" }).click();
  await page.getByTestId("terminal-workspace").waitFor({ state: "detached" });
  await waitForClients(world, page, 0);
}

export const panes = (page) => page.getByTestId("terminal-host");

export function paneText(pane) {
  return pane.evaluate((el) => el.vcTerminal.text());
}

export async function waitForText(pane, pattern) {
  await pane.page().waitForFunction(
    ([el, source]) => new RegExp(source, "m").test(el.vcTerminal?.text() ?? ""),
    [await pane.elementHandle(), pattern.source],
  );
  return paneText(pane);
}

// A prompt line ends in "$ " (the fixture's users are not root).
export async function waitForPrompt(pane) {
  await waitForText(pane, /\$ $/);
}

export async function typeLine(pane, line) {
  await pane.click();
  await pane.page().keyboard.type(line);
  await pane.page().keyboard.press("Enter");
}

// Asks the pane's shell for its pid; a marker keeps the answer apart from the echoed command.
export async function shellPid(pane) {
  await waitForPrompt(pane);
  await typeLine(pane, "echo PID:$((1000+0)):$$");
  const text = await waitForText(pane, /^PID:1000:\d+$/);
  return Number(/^PID:1000:(\d+)$/m.exec(text)[1]);
}

// Counts the "y" lines of `text` into `tally.lines`, sets `tally.ended` at the end line, and
// returns the unfinished rest. A line is what it shows: the part after its last carriage return
// (bash turns bracketed paste off, ESC [ ? 2004 l CR, in front of a command's first output). The
// lines are read in place: a hundred megabytes split into a string per line keep the collector
// busier than the bridge is.
const FLOOD_END = "VC_FLOOD_2_END";
function tallyFloodLines(text, tally) {
  let start = 0;
  for (let nl = text.indexOf("\n"); nl >= 0; nl = text.indexOf("\n", start)) {
    const end = nl > start && text.charCodeAt(nl - 1) === 13 ? nl - 1 : nl;
    let from = end;
    while (from > start && text.charCodeAt(from - 1) !== 13) from -= 1;
    if (end - from === 1 && text.charCodeAt(from) === 121) tally.lines += 1;
    else if (end - from === FLOOD_END.length && text.startsWith(FLOOD_END, from)) tally.ended = true;
    start = nl + 1;
  }
  return text.slice(start);
}

// Reads the loopback bridge's event stream as a client of its own and counts, per tab, the "y"
// lines (what a line shows after its last carriage return) until the tab's end line. `pause`
// makes a slow reader: that long a wait after every piece read.
export async function countFloods(world, tabs, { pause = 0 } = {}) {
  const res = await fetch(`${world.origin}/events`);
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const tallies = Object.fromEntries(tabs.map((t) => [t, { lines: 0, ended: false }]));
  const rest = Object.fromEntries(tabs.map((t) => [t, ""]));
  const ended = new Set();
  let pending = "";
  let opened;
  const open = new Promise((r) => (opened = r));
  const done = (async () => {
    for (;;) {
      const { value, done: end } = await reader.read();
      if (end) throw new Error("event stream ended");
      pending += decoder.decode(value, { stream: true });
      if (pending.includes(": stream open")) opened();
      let from = 0;
      for (let cut = pending.indexOf("\n\n"); cut >= 0; cut = pending.indexOf("\n\n", from)) {
        const block = pending.slice(from, cut);
        from = cut + 2;
        if (!block.startsWith("data: ")) continue;
        const { payload } = JSON.parse(block.slice(6));
        if (!(payload.tab_id in tallies)) continue;
        const tally = tallies[payload.tab_id];
        rest[payload.tab_id] = tallyFloodLines(rest[payload.tab_id] + payload.data, tally);
        if (tally.ended) ended.add(payload.tab_id);
      }
      pending = pending.slice(from);
      if (ended.size === tabs.length) break;
      if (pause) await new Promise((r) => setTimeout(r, pause));
    }
    await reader.cancel();
    return Object.fromEntries(tabs.map((t) => [t, tallies[t].lines]));
  })();
  await open;
  return done;
}

// The boxes of the visible controls of each pane header, and whether any two overlap.
export async function headerBoxes(page) {
  return page.getByTestId("terminal-pane-header").evaluateAll((headers) =>
    headers.map((header) => {
      const outer = header.getBoundingClientRect();
      const parts = [...header.querySelectorAll("button, [role=status], [data-testid=terminal-font-size], span.font-mono, span[title]")]
        .filter((el) => el.getClientRects().length > 0)
        .map((el) => {
          const r = el.getBoundingClientRect();
          return { name: el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
        })
        .filter((b) => b.right - b.left > 1);
      return { outer: { left: outer.left, right: outer.right }, parts };
    }),
  );
}

export function overlaps(a, b) {
  return a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
}

// WCAG contrast of every text and icon of the terminal's bars against what it is drawn on: text
// by axe-core, icons (which axe does not judge) by their stroke colour on the first opaque
// background behind them.
export async function contrastProblems(page) {
  await injectAxe(page);
  const text = await page.evaluate(async () => {
    const result = await window.axe.run(
      { include: [['[data-testid="terminal-workspace"] > :not(div.flex-1)'], ['[data-testid="terminal-pane-header"]']] },
      { runOnly: { type: "rule", values: ["color-contrast"] } },
    );
    return result.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary}`));
  });
  const icons = await page.evaluate(() => {
    // Any CSS colour as [r, g, b, a], r, g, b in 0..255 and a in 0..1: painted on a canvas and read back.
    const ctx = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
    const rgb = (c) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = c;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
    };
    const lum = ([r, g, b]) =>
      [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
        .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
    const behind = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = rgb(getComputedStyle(e).backgroundColor);
        if (c[3] === 1) return c.slice(0, 3);
      }
      return [255, 255, 255];
    };
    const bars = document.querySelectorAll('[data-testid="terminal-workspace"] > :not(div.flex-1), [data-testid="terminal-pane-header"]');
    const out = [];
    for (const bar of bars) {
      for (const svg of bar.querySelectorAll("svg")) {
        if (svg.getClientRects().length === 0) continue;
        const fg = rgb(getComputedStyle(svg).color);
        const alpha = fg[3];
        const bg = behind(svg.parentElement);
        const mixed = fg.slice(0, 3).map((v, i) => v * alpha + bg[i] * (1 - alpha));
        const [hi, lo] = [lum(mixed), lum(bg)].sort((a, b) => b - a);
        const ratio = (hi + 0.05) / (lo + 0.05);
        if (ratio < 3) out.push(`${svg.getAttribute("class")} in ${svg.closest("[title],[aria-label]")?.getAttribute("title") ?? bar.dataset.testid}: ${ratio.toFixed(2)}`);
      }
    }
    return out;
  });
  return [...text, ...icons];
}

export async function assertTheme(page, theme) {
  await page.waitForFunction((t) => document.documentElement.classList.contains("dark") === (t === "dark"), theme);
}

// The visible rows of a pane, top to bottom, as drawn (the viewport, not the scrollback).
export function screenLines(pane) {
  return pane.evaluate((el) => {
    const { rows } = el.vcTerminal.size();
    const all = el.vcTerminal.text().split("\n");
    const top = el.vcTerminal.viewportY();
    return all.slice(top, top + rows);
  });
}

export function inViewport(box, viewport) {
  return box && box.y >= 0 && box.x >= 0 && box.y + box.height <= viewport.height + 0.5 && box.x + box.width <= viewport.width + 0.5;
}
