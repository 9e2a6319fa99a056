// On demand, not a test: `cat` of a 20 MiB text file on the loopback sshd, (1) counted at the
// bridge's event stream with no page (the backend's own rate), (2) rendered by the terminal pane in
// headless Chromium until its last line shows, and (3) rendered in the real window under Xvfb through
// its page bridge (the self-check hook's terminal mode); then the Chromium page's JS heap with the
// default scrollback.
// Usage: cd ui && npm run build && cmake --build ../build --target vc-ipc-bridge &&
//        node bench/terminal-throughput.mjs [MiB]
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser } from "../e2e/browser.mjs";
import { startWorld } from "../e2e/world.mjs";
import { openTerminal } from "../e2e/terminalScreen.mjs";

const mib = Number(process.argv[2] ?? 20);
const dir = mkdtempSync(join(tmpdir(), "vc-bench-"));
chmodSync(dir, 0o755);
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

const world = await startWorld();
const server = await world.addServer("password");

async function backendRate() {
  const controller = new AbortController();
  const res = await fetch(`${world.origin}/events`, { signal: controller.signal });
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const tabId = `bench-${Date.now()}`;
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
      tail = (tail + decoder.decode(value, { stream: true })).slice(-4096);
      if (!prompt && /\$ /.test(tail)) {
        prompt = true;
        resolvePrompt();
      }
      if (started && tail.includes(marker) && tail.lastIndexOf(marker) > tail.lastIndexOf("echo VC_BENCH")) {
        resolveDone(performance.now());
        return;
      }
    }
  })().catch(() => undefined);
  await world.invoke("create_pty_session", { tabId, serverId: server.id, cols: 180, rows: 40, title: "bash" });
  await promptSeen;
  await new Promise((r) => setTimeout(r, 500));
  tail = "";
  started = performance.now();
  await world.invoke("write_pty_input", { tabId, data: `${command}\r` });
  const end = await done;
  controller.abort();
  await world.invoke("close_pty_session", { tabId });
  return bytes / ((end - started) / 1000);
}

async function pageRate() {
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  await openTerminal(page, world.origin, server);
  const pane = page.getByTestId("terminal-host").first();
  await page.waitForFunction((el) => /\$ $/m.test(el.vcTerminal?.text() ?? ""), await pane.elementHandle());
  await pane.click();
  const heapBefore = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? null);
  const seconds = await pane.evaluate(
    (el, [line, marker]) =>
      new Promise((resolve) => {
        const t0 = performance.now();
        el.vcTerminal.type(`${line}\r`);
        const check = () => {
          if (el.vcTerminal.lastLines(3).some((l) => l === marker)) resolve((performance.now() - t0) / 1000);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    [command, marker],
  );
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const heapAfter = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? null);
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  await browser.close();
  return { rate: bytes / seconds, heapBefore, heapAfter, usedSize };
}

async function windowRate() {
  const app = join(import.meta.dirname, "..", "..", "build", "bin", "veltor-console");
  if (!existsSync(app) || !existsSync("/usr/bin/xvfb-run")) return null;
  const home = mkdtempSync(join(tmpdir(), "vc-bench-win-"));
  for (const d of ["cfg", "run"]) mkdirSync(join(home, d), { mode: 0o700 });
  const record = world.serverRecord("key", { name: "Bench window" });
  const child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x800x24", app], {
    env: {
      PATH: `${world.sshd.bin_dir}:${process.env.PATH}`,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "cfg"),
      XDG_RUNTIME_DIR: join(home, "run"),
      VC_SELF_CHECK: "1",
      VC_SELF_CHECK_EXIT: "1",
      VC_SELF_CHECK_TERMINAL: JSON.stringify({ server: record, command, marker }),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  child.stdout.setEncoding("utf8").on("data", (d) => (out += d));
  await new Promise((r) => child.once("exit", r));
  rmSync(home, { recursive: true, force: true });
  const line = out.split("\n").find((l) => l.startsWith("VC_SELF_CHECK "));
  if (!line) throw new Error(`window gave no report: ${out}`);
  const page = JSON.parse(line.slice("VC_SELF_CHECK ".length)).page;
  return bytes / page.command_seconds;
}

const mb = (n) => (n / 1024 / 1024).toFixed(1);
try {
  const backend = await backendRate();
  const page = await pageRate();
  const win = process.env.VC_BENCH_NO_WINDOW === "1" ? null : await windowRate();
  const backend2 = await backendRate();
  const reference = (backend + backend2) / 2;
  console.log(`backend alone: ${mb(backend)} / ${mb(backend2)} MiB/s (mean ${mb(reference)})`);
  console.log(`chromium page: ${mb(page.rate)} MiB/s = ${(page.rate / reference).toFixed(2)} of the backend`);
  if (win) console.log(`real window:   ${mb(win)} MiB/s = ${(win / reference).toFixed(2)} of the backend`);
  console.log(`JS heap after ${mib} MiB (after GC): ${mb(page.usedSize)} MiB (before the cat: ${page.heapBefore ? mb(page.heapBefore) : "?"} MiB)`);
} finally {
  await world.stop();
  rmSync(dir, { recursive: true, force: true });
}
