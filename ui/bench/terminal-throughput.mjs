// On demand, not a test: `cat` of a 20 MiB text file on the loopback sshd, five rounds of
//   (1) the backend's own rate, counted at the bridge's event stream with no page;
//   (2) the terminal pane in headless Chromium, until its last line shows;
//   (3) xterm.js alone in the same browser, with the pane's renderer, options and size, fed the
//       very 4096-byte chunks the backend sent in (1), until they are parsed and drawn: the
//       ceiling the pane can reach;
//   (4) the real window under Xvfb through its page bridge (the self-check hook's terminal mode):
//       the cat twice, the first on a page whose script engine has not compiled xterm's parser
//       yet (a user's first flood after opening the window), then in the same window xterm.js
//       alone fed the events its pane was fed in the second, the ceiling there;
// each as the median of the rounds, with the ratios and the load average. Then, with `yes`
// flooding one pane of a split: Ctrl+C to the next prompt drawn, and a key typed in the other
// pane to its echo drawn (median of 10 each, and the same key echo at rest), the JS heap during the
// flood, and the heap after the cat with the default scrollback; then the same flood figures in
// the window (the self-check hook's "latencies"; WebKitGTK's page has no heap figure).
// VC_BENCH_SMOKE=1: 1 MiB, one round, one sample.
// Usage: cd ui && npm run build && cmake --build ../build &&
//        node bench/terminal-throughput.mjs [MiB] [rounds]
// VC_BENCH_NO_WINDOW=1 leaves out the window. Each step has a time limit and fails with what it
// waited for; the window, its Xvfb, the bridge, the sshd and the browser end with the run, a
// stopped one too (lifetime.mjs).
import { randomBytes } from "node:crypto";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { openTerminal } from "../e2e/terminalScreen.mjs";
import { benchBrowser, benchWorld, onCleanup, runBench, smoke, within } from "./lifetime.mjs";
import { startWindow, windowHome, windowMissing } from "./window.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const mib = Number(process.argv[2] ?? (smoke ? 1 : 20));
const rounds = Number(process.argv[3] ?? (smoke ? 1 : 5));
// Ctrl+C and key-echo samples under the flood.
const SAMPLES = smoke ? 1 : 10;
// The limit of one step (a round's cat, a prompt, one sample): far above what any of them takes
// on a loaded machine, only so that a broken step ends the run instead of holding it.
const STEP_MS = 120_000 + mib * 15_000;
const dir = mkdtempSync(join(tmpdir(), "vc-bench-"));
chmodSync(dir, 0o755);
onCleanup(() => rmSync(dir, { recursive: true, force: true }));
const file = join(dir, "big.txt");
// Printable lines of 100 columns, like a log.
{
  const line = 100;
  const lines = Math.ceil((mib * 1024 * 1024) / (line + 1));
  const chunk = [];
  const alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
  const rnd = randomBytes(line * 1000);
  for (let i = 0; i < 1000; i += 1) {
    let s = "";
    for (let j = 0; j < line; j += 1) s += alphabet[rnd[i * line + j] % alphabet.length];
    chunk.push(s);
  }
  const out = [];
  for (let i = 0; i < lines; i += 1) out.push(chunk[i % 1000]);
  writeFileSync(file, `${out.join("\n")}\n`);
  chmodSync(file, 0o644);
}
const bytes = mib * 1024 * 1024;
const command = `cat ${file}; echo VC_BENCH_$((6*7))_DONE`;
const marker = "VC_BENCH_42_DONE";

let world;
let server;
let browser;

// The backend alone: the bridge's event stream read by this process. With `capture`, the data of
// every event of the run is kept, in order, for xterm alone.
async function backendRate(capture = false) {
  const controller = new AbortController();
  const res = await fetch(`${world.origin}/events`, { signal: controller.signal });
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const tabId = `bench-${Date.now()}`;
  const chunks = [];
  let pending = "";
  let tail = "";
  let started = 0;
  let prompt = false;
  let resolveDone;
  const done = new Promise((r) => (resolveDone = r));
  let resolvePrompt;
  const promptSeen = new Promise((r) => (resolvePrompt = r));
  (async () => {
    for (;;) {
      const { value, done: end } = await reader.read();
      if (end) return;
      pending += decoder.decode(value, { stream: true });
      for (let cut = pending.indexOf("\n\n"); cut >= 0; cut = pending.indexOf("\n\n")) {
        const block = pending.slice(0, cut);
        pending = pending.slice(cut + 2);
        if (!block.startsWith("data: ")) continue;
        const { payload } = JSON.parse(block.slice(6));
        if (payload.tab_id !== tabId) continue;
        if (started && capture) chunks.push(payload.data);
        tail = (tail + payload.data).slice(-4096);
        if (!prompt && /\$ /.test(tail)) {
          prompt = true;
          resolvePrompt();
        }
        if (started && tail.includes(marker) && tail.lastIndexOf(marker) > tail.lastIndexOf("echo VC_BENCH")) {
          resolveDone(performance.now());
          return;
        }
      }
    }
  })().catch(() => undefined);
  try {
    await world.invoke("create_pty_session", { tabId, serverId: server.id, cols: 180, rows: 40, title: "bash" });
    await within(STEP_MS, "the shell's prompt on the bridge's event stream", promptSeen);
    await new Promise((r) => setTimeout(r, 500));
    tail = "";
    started = performance.now();
    await world.invoke("write_pty_input", { tabId, data: `${command}\r` });
    const end = await within(STEP_MS, `the end marker of the ${mib} MiB cat on the bridge's event stream`, done);
    return { rate: bytes / ((end - started) / 1000), chunks };
  } finally {
    controller.abort();
    await world.invoke("close_pty_session", { tabId }).catch(() => undefined);
  }
}

async function terminalPage() {
  const page = await browser.context.newPage();
  await openTerminal(page, world.origin, server);
  const pane = page.getByTestId("terminal-host").first();
  await page.waitForFunction((el) => /\$ $/m.test(el.vcTerminal?.text() ?? ""), await pane.elementHandle(), { timeout: STEP_MS });
  return { page, pane };
}

// Runs `text` through the pane's input and resolves, in the page, with the milliseconds until the
// frame in which `until(lines)` first holds for the pane's last lines.
function timeUntil(pane, text, until, lines = 3, what = `${JSON.stringify(text)} to show in the pane`) {
  const timed = pane.evaluate(
    (el, [input, source, n]) =>
      new Promise((resolve) => {
        const test = new Function("lines", `return (${source})(lines);`);
        const t0 = performance.now();
        el.vcTerminal.type(input);
        const look = () => {
          if (test(el.vcTerminal.lastLines(n))) resolve(performance.now() - t0);
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    [text, until.toString(), lines],
  );
  return within(STEP_MS, what, timed);
}

async function pageRate() {
  const { page, pane } = await terminalPage();
  await pane.click();
  const heapBefore = (await (await page.context().newCDPSession(page)).send("Runtime.getHeapUsage")).usedSize;
  const before = await pane.evaluate((el) => el.vcTerminal.writes());
  const ms = await timeUntil(
    pane,
    `${command}\r`,
    new Function("lines", `return lines.some((l) => l === ${JSON.stringify(marker)});`),
    3,
    `the end marker of the ${mib} MiB cat in the page's pane`,
  );
  const after = await pane.evaluate((el) => el.vcTerminal.writes());
  const setup = await pane.evaluate((el) => {
    const { width, height } = el.querySelector(".xterm").getBoundingClientRect();
    const options = el.vcTerminal.options();
    delete options.linkHandler;
    return { options, size: el.vcTerminal.size(), box: { width, height }, renderer: el.vcTerminal.renderer() };
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  await page.close();
  return { rate: bytes / (ms / 1000), heapBefore, usedSize, writes: after.calls - before.calls, setup };
}

// xterm.js alone on a page of the same origin (so the same fonts and style sheet), nothing else.
async function xtermAloneRate(chunks, setup) {
  const page = await browser.context.newPage();
  const modules = join(uiDir, "node_modules", "@xterm");
  const css = /href="(\/assets\/index-[^"]+\.css)"/.exec(readFileSync(join(uiDir, "dist", "index.html"), "utf8"))[1];
  const files = {
    "/__bench/index.html": ["text/html", `<!doctype html><html><head><link rel="stylesheet" href="${css}"><script src="/__bench/xterm.js"></script><script src="/__bench/addon-webgl.js"></script></head><body style="margin:0;background:#0a0f1d"><div id="host" style="width:${setup.box.width}px;height:${setup.box.height}px"></div></body></html>`],
    "/__bench/xterm.js": ["text/javascript", readFileSync(join(modules, "xterm", "lib", "xterm.js"))],
    "/__bench/addon-webgl.js": ["text/javascript", readFileSync(join(modules, "addon-webgl", "lib", "addon-webgl.js"))],
    "/__bench/chunks.json": ["application/json", JSON.stringify(chunks)],
  };
  await page.route(`${world.origin}/__bench/**`, (route) => {
    const [type, body] = files[new URL(route.request().url()).pathname];
    return route.fulfill({ status: 200, contentType: type, body });
  });
  await page.goto(`${world.origin}/__bench/index.html`);
  const drawn = page.evaluate(async ({ options, size, renderer }) => {
    const data = await (await fetch("/__bench/chunks.json")).json();
    await document.fonts.ready;
    const term = new window.Terminal(options);
    term.open(document.getElementById("host"));
    if (renderer === "webgl") term.loadAddon(new window.WebglAddon.WebglAddon());
    term.resize(size.cols, size.rows);
    await new Promise((r) => requestAnimationFrame(r));
    const t0 = performance.now();
    await new Promise((resolve) => {
      for (let i = 0; i < data.length; i += 1) term.write(data[i], i === data.length - 1 ? resolve : undefined);
    });
    // Drawn: the frame after the last parse.
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - t0;
  }, setup);
  const ms = await within(STEP_MS, "xterm.js alone to draw the backend's chunks", drawn);
  await page.close();
  return bytes / (ms / 1000);
}

// The window's terminal self-check with `check` (what it does once the prompt shows): its report,
// or null without a window here.
async function windowTerminal(check, ms, what) {
  if (windowMissing()) return null;
  const { env, remove } = windowHome(world.sshd);
  const record = world.serverRecord("key", { name: "Bench window" });
  const win = await startWindow({
    ...env,
    VC_SELF_CHECK: "1",
    VC_SELF_CHECK_EXIT: "1",
    VC_SELF_CHECK_TERMINAL: JSON.stringify({ server: record, ...check }),
  });
  try {
    return await win.report(ms, what);
  } finally {
    await win.stop();
    await remove();
  }
}

// The renderer the window's pane drew with (the self-check reports it).
let windowRenderer = null;
async function windowRate() {
  const page = await windowTerminal({ command, marker, alone: true, warm: true }, 3 * STEP_MS, `the window's report of the ${mib} MiB cat`);
  if (!page) return null;
  if (!(page.cold_seconds > 0 && page.command_seconds > 0 && page.alone_seconds > 0)) throw new Error(`the window reported no time for the cat: ${JSON.stringify(page)}`);
  windowRenderer = page.renderer;
  return { rate: bytes / page.command_seconds, cold: bytes / page.cold_seconds, alone: bytes / page.alone_seconds };
}

// The same in the window: its self-check hook runs the same steps in its own page.
async function windowFloodLatencies(samples) {
  const page = await windowTerminal({ latencies: { samples } }, STEP_MS + samples * 30_000, "the window's report of the flood latencies");
  if (!page) return null;
  const got = page.latencies;
  if (!got || got.interrupt_ms.length !== samples) throw new Error(`the window reported no flood latencies: ${JSON.stringify(page)}`);
  return { interrupt: got.interrupt_ms, echo: got.echo_ms, atRest: got.at_rest_ms, heapMax: null };
}

// `yes` in the main pane of a split: Ctrl+C to the next prompt, and keys in the split pane.
async function floodLatencies(samples) {
  const { page, pane } = await terminalPage();
  await page.getByRole("button", { name: "Split vertically" }).click();
  const other = page.getByTestId("terminal-host").nth(1);
  await page.waitForFunction((el) => /\$ $/m.test(el.vcTerminal?.text() ?? ""), await other.elementHandle(), { timeout: STEP_MS });
  const cdp = await page.context().newCDPSession(page);
  const prompt = (lines) => /\$\s*$/.test(lines.filter((l) => l.trim() !== "").pop() ?? "");
  const echoAt = (n) => new Function("lines", `return /\\$ x{${n}}$/.test(lines.filter((l) => l.trim() !== "").pop() ?? "");`);
  const atRest = [];
  // The screen's rows, so the prompt is among them wherever the cursor is.
  const rows = 80;
  for (let i = 1; i <= samples; i += 1) atRest.push(await timeUntil(other, "x", echoAt(i), rows));
  await timeUntil(other, "\x15", echoAt(0), rows);
  const interrupt = [];
  const echo = [];
  const heap = [];
  for (let i = 0; i < samples; i += 1) {
    await pane.evaluate((el) => el.vcTerminal.type("yes\r"));
    await page.waitForFunction(
      (el) => el.vcTerminal.lastLines(4).filter((l) => l !== "").slice(-2).every((l) => l === "y"),
      await pane.elementHandle(),
      { timeout: STEP_MS },
    );
    await page.waitForTimeout(1000);
    echo.push(await timeUntil(other, "x", echoAt(i + 1), rows));
    heap.push((await cdp.send("Runtime.getHeapUsage")).usedSize);
    interrupt.push(await timeUntil(pane, "\x03", prompt, rows));
  }
  await page.close();
  return { interrupt, echo, atRest, heapMax: Math.max(...heap) };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = (n) => (n / 1024 / 1024).toFixed(1);
const load = () => loadavg().map((l) => l.toFixed(2)).join(" ");
await runBench(async () => {
  world = await benchWorld();
  server = await world.addServer("password");
  browser = await benchBrowser();
  // The ratios are taken within each round, the backend's rate and the drawing measured one after
  // the other, and their median printed: a machine whose speed drifts over the run moves both.
  const results = { backend: [], page: [], alone: [], window: [], windowCold: [], windowAlone: [], windowOverAlone: [], pageOverAlone: [], pageOverBackend: [], windowOverBackend: [], coldOverBackend: [], writes: [] };
  let heapAfter = 0;
  console.log(`load average at the start: ${load()}`);
  for (let round = 0; round < rounds; round += 1) {
    const backend = await backendRate(true);
    const page = await pageRate();
    const alone = await xtermAloneRate(backend.chunks, page.setup);
    const win = process.env.VC_BENCH_NO_WINDOW === "1" ? null : await windowRate();
    results.backend.push(backend.rate);
    results.page.push(page.rate);
    results.renderer = page.setup.renderer;
    results.alone.push(alone);
    results.pageOverAlone.push(page.rate / alone);
    results.pageOverBackend.push(page.rate / backend.rate);
    results.writes.push(page.writes / (backend.chunks.length || 1));
    if (win) {
      results.window.push(win.rate);
      results.windowCold.push(win.cold);
      results.windowOverBackend.push(win.rate / backend.rate);
      results.coldOverBackend.push(win.cold / backend.rate);
      results.windowAlone.push(win.alone);
      results.windowOverAlone.push(win.rate / win.alone);
    }
    heapAfter = page.usedSize;
    console.log(
      `round ${round + 1}: backend ${mb(backend.rate)}, page ${mb(page.rate)}, xterm alone ${mb(alone)}` +
        (win ? `, window ${mb(win.rate)} (first cat ${mb(win.cold)}), window xterm alone ${mb(win.alone)}` : "") +
        ` MiB/s; ${backend.chunks.length} events, ${page.writes} writes into xterm; load ${load()}`,
    );
  }
  const backend = median(results.backend);
  console.log(`\nmedian of ${rounds}, ${mib} MiB cat:`);
  console.log(`backend alone: ${mb(backend)} MiB/s`);
  console.log(`xterm alone:   ${mb(median(results.alone))} MiB/s (same renderer, options, size and chunks)`);
  console.log(`chromium page: ${mb(median(results.page))} MiB/s = ${median(results.pageOverBackend).toFixed(2)} of the backend, ${median(results.pageOverAlone).toFixed(2)} of xterm alone`);
  if (results.window.length) {
    console.log(`window xterm alone: ${mb(median(results.windowAlone))} MiB/s (the same in the window, fed the events its pane was fed)`);
    console.log(`real window:   ${mb(median(results.window))} MiB/s = ${median(results.windowOverBackend).toFixed(2)} of the backend, ${median(results.windowOverAlone).toFixed(2)} of xterm alone there`);
    console.log(`real window, first cat after it opened: ${mb(median(results.windowCold))} MiB/s = ${median(results.coldOverBackend).toFixed(2)} of the backend`);
  }
  console.log(`renderers: page ${results.renderer}${results.window.length ? `, window ${windowRenderer}` : ""}`);
  console.log(`writes into xterm per backend event: ${median(results.writes).toFixed(3)}`);
  console.log(`JS heap after ${mib} MiB (after GC): ${mb(heapAfter)} MiB`);
  const printFlood = (where, flood) => {
    console.log(`\nwith yes flooding one pane of a split${where} (median of ${flood.interrupt.length}):`);
    console.log(`Ctrl+C to the prompt drawn: ${median(flood.interrupt).toFixed(0)} ms (max ${Math.max(...flood.interrupt).toFixed(0)})`);
    console.log(`key to its echo drawn in the other pane: ${median(flood.echo).toFixed(0)} ms (max ${Math.max(...flood.echo).toFixed(0)}); at rest ${median(flood.atRest).toFixed(0)} ms`);
    // WebKitGTK's page has no heap figure to read.
    console.log(`JS heap during the flood: ${flood.heapMax === null ? "not readable in the window" : `at most ${mb(flood.heapMax)} MiB`}`);
  };
  printFlood("", await floodLatencies(SAMPLES));
  const windowFlood = process.env.VC_BENCH_NO_WINDOW === "1" ? null : await windowFloodLatencies(SAMPLES);
  if (windowFlood) printFlood(" in the real window", windowFlood);
  console.log(`load average at the end: ${load()}`);
});
