// The terminal screen in headless Chromium against the real dispatcher and the loopback sshd: real
// ssh sessions, real shells. The terminal draws on a canvas, so the tests read what it shows from
// its buffer (the pane's host element carries a small reader for this).
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { before, describe, it } from "node:test";
import { screenshot, useWorld, worldSkipReason } from "./harness.mjs";

// The reason for the real clock (harness.mjs).
const REAL_CLOCK = "xterm draws on animation frames; the terminal view polls nothing";

let world;
let server;

// The local ssh clients of interactive sessions to this world's sshd.
function terminalClients() {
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
async function waitForClients(page, count) {
  const giveUp = Date.now() + 120_000;
  for (;;) {
    const now = terminalClients();
    if (now.length === count) return now;
    if (Date.now() > giveUp) throw new Error(`expected ${count} terminal ssh clients, see ${now.length}`);
    await page.waitForTimeout(100);
  }
}

// Leaves the screen as a user does, so the next test starts with no session of this one.
async function disconnect(page) {
  await page.getByRole("button", { name: "Disconnect session" }).click();
  await page.getByTestId("terminal-workspace").waitFor({ state: "detached" });
  await waitForClients(page, 0);
}

const panes = (page) => page.getByTestId("terminal-host");

function paneText(pane) {
  return pane.evaluate((el) => el.vcTerminal.text());
}

async function waitForText(pane, pattern) {
  await pane.page().waitForFunction(
    ([el, source]) => new RegExp(source, "m").test(el.vcTerminal?.text() ?? ""),
    [await pane.elementHandle(), pattern.source],
  );
  return paneText(pane);
}

// A prompt line ends in "$ " (the fixture's users are not root).
async function waitForPrompt(pane) {
  await waitForText(pane, /\$ $/);
}

async function typeLine(pane, line) {
  await pane.click();
  await pane.page().keyboard.type(line);
  await pane.page().keyboard.press("Enter");
}

// Asks the pane's shell for its pid; a marker keeps the answer apart from the echoed command.
async function shellPid(pane) {
  await waitForPrompt(pane);
  await typeLine(pane, "echo PID:$((1000+0)):$$");
  const text = await waitForText(pane, /^PID:1000:\d+$/);
  return Number(/^PID:1000:(\d+)$/m.exec(text)[1]);
}

// Reads the loopback bridge's event stream as a client of its own and counts, per tab, the "y"
// lines (what a line shows after its last carriage return) until the tab's end line. `pause`
// makes a slow reader: that long a wait after every piece read.
async function countFloods(tabs, { pause = 0 } = {}) {
  const res = await fetch(`${world.origin}/events`);
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const counts = Object.fromEntries(tabs.map((t) => [t, 0]));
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
      for (let cut = pending.indexOf("\n\n"); cut >= 0; cut = pending.indexOf("\n\n")) {
        const block = pending.slice(0, cut);
        pending = pending.slice(cut + 2);
        if (!block.startsWith("data: ")) continue;
        const { payload } = JSON.parse(block.slice(6));
        if (!(payload.tab_id in counts)) continue;
        const lines = (rest[payload.tab_id] + payload.data).split("\n");
        rest[payload.tab_id] = lines.pop();
        for (let line of lines) {
          line = line.replace(/\r$/, "");
          line = line.slice(line.lastIndexOf("\r") + 1);
          if (line === "y") counts[payload.tab_id] += 1;
          else if (line === "VC_FLOOD_2_END") ended.add(payload.tab_id);
        }
      }
      if (ended.size === tabs.length) break;
      if (pause) await new Promise((r) => setTimeout(r, pause));
    }
    await reader.cancel();
    return counts;
  })();
  await open;
  return done;
}

// The boxes of the visible controls of each pane header, and whether any two overlap.
async function headerBoxes(page) {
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

function overlaps(a, b) {
  return a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
}

// WCAG contrast of every text and icon of the terminal's bars against what it is drawn on: text
// by axe-core, icons (which axe does not judge) by their stroke colour on the first opaque
// background behind them.
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
async function contrastProblems(page) {
  await page.evaluate(axeSource);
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

async function assertTheme(page, theme) {
  await page.waitForFunction((t) => document.documentElement.classList.contains("dark") === (t === "dark"), theme);
}

// The visible rows of a pane, top to bottom, as drawn (the viewport, not the scrollback).
function screenLines(pane) {
  return pane.evaluate((el) => {
    const { rows } = el.vcTerminal.size();
    const all = el.vcTerminal.text().split("\n");
    const top = el.vcTerminal.viewportY();
    return all.slice(top, top + rows);
  });
}

function inViewport(box, viewport) {
  return box && box.y >= 0 && box.x >= 0 && box.y + box.height <= viewport.height + 0.5 && box.x + box.width <= viewport.width + 0.5;
}

describe("terminal screen", { skip: worldSkipReason() }, () => {
  const t = useWorld();

  before(async () => {
    world = t.world;
    server = await world.addServer("password");
  });

  async function open() {
    const app = await t.open({ realClock: REAL_CLOCK });
    const { page } = app;
    await app.openTerminal(server);
    const pane = panes(page).first();
    await waitForPrompt(pane);
    return { page, pane, finish: app.finish };
  }

  it("runs a command in a real shell under the banner, and the output is read back", async () => {
    const { page, pane, finish } = await open();
    const text = await paneText(pane);
    assert.match(text, /Veltor Console — Ultra-Fast Linux PTY Terminal/);
    assert.match(text, new RegExp(`Target: ${server.username}@${server.host}:${server.port}`));
    await assert.doesNotReject(page.getByText("Connected (Live Shell)").waitFor());
    await typeLine(pane, "echo $((6*7))");
    await waitForText(pane, /^42$/);
    await screenshot(page, "terminal-dark");
    await disconnect(page);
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
    await disconnect(page);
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
    await disconnect(page);
    assert.deepEqual(await finish(), []);
  });

  it("gives every tab and the split a shell of their own, and a closed tab keeps no ssh", async () => {
    const { page, pane, finish } = await open();
    const first = await shellPid(pane);
    assert.equal((await waitForClients(page, 1)).length, 1);

    await page.getByRole("button", { name: "New tab" }).click();
    await assert.doesNotReject(page.getByRole("tab", { name: `${server.username}@${server.name} (2)` }).waitFor());
    const second = await shellPid(panes(page).first());
    assert.notEqual(second, first);

    await page.getByRole("button", { name: "Split vertically" }).click();
    const split = panes(page).nth(1);
    const third = await shellPid(split);
    assert.equal(new Set([first, second, third]).size, 3);
    const bothShown = await waitForClients(page, 2);
    await screenshot(page, "terminal-split");

    // Closing the active second tab: its ssh goes, the first tab comes back with a new shell.
    await page.getByRole("button", { name: `Close tab ${server.username}@${server.name} (2)` }).click();
    const fourth = await shellPid(panes(page).first());
    assert.ok(![first, second, third].includes(fourth));
    const after = await waitForClients(page, 2);
    assert.equal(after.filter((p) => bothShown.includes(p)).length, 1, "only the split's ssh stays");
    // The closed tab's shell is gone on the server too.
    await typeLine(split, `kill -0 ${second} 2>/dev/null && echo STILL:${second} || echo GONE:${second}`);
    await waitForText(split, new RegExp(`^GONE:${second}$`));
    await disconnect(page);
    assert.deepEqual(await finish(), []);
  });

  it("keeps exactly one live session when restarted while still connecting", async () => {
    const app = await t.open({ realClock: REAL_CLOCK });
    const { page } = app;
    // Holds the first create call so the pane is still connecting when Reconnect is pressed.
    const held = [];
    let holding = true;
    await page.route(`${world.origin}/invoke`, (route) => {
      const body = route.request().postData() ?? "";
      if (holding && body.includes('"create_pty_session"')) {
        holding = false;
        held.push(route);
        return;
      }
      return route.continue();
    });
    await app.openTerminal(server);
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
    await waitForClients(page, 1);
    await typeLine(pane, "echo ALIVE:$((40+2)):$$");
    await waitForText(pane, new RegExp(`^ALIVE:42:${pid}$`));
    assert.doesNotMatch(await paneText(pane), /Session closed/);
    await disconnect(page);
    assert.deepEqual(await app.finish(), []);
  });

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
    await disconnect(page);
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
    await disconnect(page);
    assert.deepEqual(await finish(), []);
  });

  it("clears the pane from the session bar, finds text, and opens links through the shell", async () => {
    const { page, pane, finish } = await open();
    await typeLine(pane, "echo FIND$((1+1))ME https://example.invalid/vc-link-check");
    await waitForText(pane, /^FIND2ME https:\/\/example\.invalid\/vc-link-check$/);

    await page.getByRole("button", { name: "Search in scrollback (⌘F)" }).click();
    await page.getByPlaceholder("Find in scrollback...").fill("find2me");
    await page.waitForFunction((el) => el.vcTerminal.selection() === "FIND2ME", await pane.elementHandle());
    await page.getByRole("button", { name: "Close search" }).click();

    // A click on the link asks the shell to open it; the page stays where it is.
    const text = await paneText(pane);
    const lines = text.split("\n");
    const row = lines.findIndex((l) => /^FIND2ME https/.test(l));
    const viewportTop = await pane.evaluate((el) => el.vcTerminal.viewportY());
    const col = lines[row].indexOf("https") + 4;
    const box = await pane.locator(".xterm-screen").boundingBox();
    const { cols, rows } = await pane.evaluate((el) => el.vcTerminal.size());
    const x = box.x + ((col + 0.5) * box.width) / cols;
    const y = box.y + ((row - viewportTop + 0.5) * box.height) / rows;
    const pagesBefore = page.context().pages().length;
    const opened = page.waitForRequest((r) => r.url().endsWith("/invoke") && (r.postData() ?? "").includes("plugin:shell|open"));
    await page.mouse.move(x, y);
    await page.mouse.move(x + 1, y);
    await page.mouse.click(x + 1, y);
    const request = await opened;
    assert.deepEqual(JSON.parse(request.postData()).args, { path: "https://example.invalid/vc-link-check" });
    assert.equal(page.context().pages().length, pagesBefore, "no new window");
    assert.equal(page.url(), `${world.origin}/`);

    await page.getByRole("button", { name: "Clear terminal screen (⌘K)" }).click();
    await page.waitForFunction((el) => !/FIND2ME/.test(el.vcTerminal.text()), await pane.elementHandle());
    await waitForPrompt(pane);
    await disconnect(page);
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
    const text = await waitForText(pane, /^OSC8-LINK$/);
    const lines = text.split("\n");
    const row = lines.findIndex((l) => l === "OSC8-LINK");
    const viewportTop = await pane.evaluate((el) => el.vcTerminal.viewportY());
    const box = await pane.locator(".xterm-screen").boundingBox();
    const { cols, rows } = await pane.evaluate((el) => el.vcTerminal.size());
    const x = box.x + (3.5 * box.width) / cols;
    const y = box.y + ((row - viewportTop + 0.5) * box.height) / rows;
    const pagesBefore = page.context().pages().length;
    const opened = page.waitForRequest((r) => r.url().endsWith("/invoke") && (r.postData() ?? "").includes("plugin:shell|open"));
    await page.mouse.move(x, y);
    await page.mouse.move(x + 1, y);
    await page.waitForFunction((el) => el.title === "https://example.invalid/osc8-check", await pane.elementHandle());
    await page.mouse.click(x + 1, y);
    const request = await opened;
    assert.deepEqual(JSON.parse(request.postData()).args, { path: "https://example.invalid/osc8-check" });
    await page.waitForTimeout(200);
    assert.deepEqual(dialogs, [], "no browser dialog");
    assert.equal(page.context().pages().length, pagesBefore, "no new window");
    assert.equal(page.url(), `${world.origin}/`);
    await disconnect(page);
    assert.deepEqual(await finish(), []);
  });

  it("hands each pane of a split only its own tab's output", async () => {
    const { page, pane, finish } = await open();
    await page.getByRole("button", { name: "Split vertically" }).click();
    const split = panes(page).nth(1);
    await waitForPrompt(split);
    const writes = (p) => p.evaluate((el) => el.vcTerminal.writes());
    // Output in one pane: the other pane's terminal gets not one more write.
    for (const [busy, idle, tag] of [[pane, split, "MAIN"], [split, pane, "SPLIT"]]) {
      await page.waitForTimeout(300);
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
    await disconnect(page);
    assert.deepEqual(await finish(), []);
  });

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
      const who = parts.find((p) => p.name === `${server.username}@${server.host}`);
      const status = parts.find((p) => p.name === "Connected (Live Shell)");
      assert.ok(who && who.right - who.left > 40, `user@host keeps room: ${JSON.stringify(who)}`);
      assert.ok(status && status.right - status.left > 40, `status keeps room: ${JSON.stringify(status)}`);
    }
    // The labels that gave way are still the buttons' names.
    await assert.doesNotReject(page.getByRole("button", { name: "Reconnect" }).nth(1).waitFor());
    await assert.doesNotReject(page.getByRole("button", { name: "Copy" }).nth(1).waitFor());
    await disconnect(page);
    assert.deepEqual(await finish(), []);
  });

  it("fills the height under its bars at every window size, keeps the bars in view and tells the remote its size", async () => {
    const app = await t.open({ realClock: REAL_CLOCK });
    const { page } = app;
    for (const [where, size] of [["terminal view", { width: 1024, height: 640 }], ["console tab", { width: 1024, height: 640 }], ["console tab", { width: 1280, height: 800 }], ["terminal view", { width: 1600, height: 1000 }], ["console tab", { width: 1920, height: 1080 }]]) {
      await page.setViewportSize(size);
      if (where === "terminal view") await app.openTerminal(server);
      else await app.openTab(server, "Console");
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
      await waitForClients(page, 0);
    }
    assert.deepEqual(await app.finish(), []);
  });

  it("draws its bars readably in both themes, and keeps the Console tab's bars in view when the terminal is clicked", async () => {
    for (const theme of ["light", "dark"]) {
      // The page follows the system's colour scheme by default, as a new user's does.
      const app = await t.open({ realClock: REAL_CLOCK, colorScheme: theme });
      const { page } = app;
      await app.openTerminal(server);
      await assertTheme(page, theme);
      const pane = panes(page).first();
      await waitForPrompt(pane);
      await page.getByRole("button", { name: "New tab" }).click();
      await waitForPrompt(panes(page).first());
      await page.getByRole("button", { name: "Search in scrollback (⌘F)" }).click();
      await page.getByPlaceholder("Find in scrollback...").fill("seq");
      await page.getByRole("button", { name: "Split vertically" }).click();
      await waitForPrompt(panes(page).nth(1));
      await page.getByText("Internet: Online").nth(1).waitFor({ state: "attached" });
      assert.deepEqual(await contrastProblems(page), [], `${theme} theme`);
      await screenshot(page, `terminal-split-${theme}`);
      await page.getByRole("button", { name: "Disconnect session" }).click();
      await waitForClients(page, 0);

      await app.openTerminal(server);
      await waitForPrompt(panes(page).first());
      await typeLine(panes(page).first(), "ls -la --color=always /etc | head -20");
      await page.waitForTimeout(300);
      await screenshot(page, `terminal-view-${theme}`);
      await page.getByRole("button", { name: "Disconnect session" }).click();
      await waitForClients(page, 0);

      // The Console tab at the default window size: a click into the terminal and a long output
      // leave the bars where they are and the prompt on the last line.
      await app.openTab(server, "Console");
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
      await waitForClients(page, 0);
      assert.deepEqual(await app.finish(), [], theme);
    }
  });

  it("keeps a record's texts from steering the terminal", async () => {
    // The backend refuses control characters in a saved host or user, so the banner gets none;
    // a name may still carry them, and it is drawn as text only.
    for (const overrides of [{ host: `${world.sshd.host}\x1b]8;;https://evil.invalid/\x07X\x1b]8;;\x07\x1b[2J` }, { username: "ops\x1b]0;pwned\x07\x1b[H" }]) {
      await assert.rejects(world.invoke("save_server", { server: world.serverRecord("password", overrides) }));
    }
    const crafted = await world.addServer("password", { name: "Crafted \x1b]8;;https://evil.invalid/\x07name\x1b]8;;\x07\x1b[2J" });
    const app = await t.open({ realClock: REAL_CLOCK });
    const { page } = app;
    await page.goto(`${world.origin}/`);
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
    await disconnect(page);
    assert.deepEqual(await app.finish(), []);
    await world.invoke("delete_server", { id: crafted.id });
  });

  it("delivers every byte of twenty floods at once through the loopback bridge, to a fast and a slow reader", async () => {
    const tabs = Array.from({ length: 20 }, (_, i) => `flood-${process.pid}-${i}`);
    const fast = countFloods(tabs);
    const slow = countFloods(tabs, { pause: 5 });
    const bytes = 5 * 1024 * 1024;
    await Promise.all(
      tabs.map(async (tabId) => {
        await world.invoke("create_pty_session", { tabId, serverId: server.id, cols: 120, rows: 40, title: "bash" });
        await world.invoke("write_pty_input", { tabId, data: `yes | head -c ${bytes}; echo VC_FLOOD_$((1+1))_END\r` });
      }),
    );
    const expected = Object.fromEntries(tabs.map((t) => [t, bytes / 2]));
    assert.deepEqual(await fast, expected, "fast reader");
    assert.deepEqual(await slow, expected, "slow reader");
    await Promise.all(tabs.map((tabId) => world.invoke("close_pty_session", { tabId })));
  });
});
