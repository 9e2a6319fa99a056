// Shared by the benches: how a run ends. A bench's steps are bounded (a step that passes its limit
// fails with what it waited for), and whatever it started (the window with its Xvfb, the bridge,
// the sshd, the browser) ends with it: on success, on a failure and on SIGINT, SIGTERM or SIGHUP.
//
//   runBench(async () => { ... })   runs the body; exit status 0, 1 on a failure, 128+n on a signal
//   onCleanup(fn)                   fn runs when the run ends (last registered first), or sooner
//   within(ms, what, promise)       the promise, or a failure "timed out after N s waiting for what"
//   spawnGroup(cmd, args, options)  a child in a process group of its own, ended with the run
//   benchWorld(options), benchBrowser(), benchSite(dist)
//                                   the e2e world (bridge and sshd), a browser, a static site of a
//                                   page build, each ended with the run
//
// VC_BENCH_SMOKE=1 (set by smoke.mjs) asks a bench for its smallest size: the run only shows
// that it still works and prints its figures.
import { spawn } from "node:child_process";
import { constants } from "node:os";
import { launchBrowser } from "../e2e/browser.mjs";
import { startServer } from "../e2e/server.mjs";
import { startWorld } from "../e2e/world.mjs";

export const smoke = process.env.VC_BENCH_SMOKE === "1";

const cleanups = [];
let ending = null;

// Returns the cleanup as a function that runs it now instead (once, whoever calls first).
export function onCleanup(fn) {
  let result = null;
  const once = () => {
    const at = cleanups.indexOf(once);
    if (at >= 0) cleanups.splice(at, 1);
    result ??= Promise.resolve().then(fn);
    return result;
  };
  cleanups.push(once);
  return once;
}

// Every cleanup once, each bounded, so a stuck close cannot hold the end of the run.
function runCleanups() {
  ending ??= (async () => {
    while (cleanups.length) {
      const fn = cleanups.pop();
      await within(20_000, "a cleanup step", Promise.resolve().then(fn)).catch((err) =>
        console.error(`cleanup: ${err.message ?? err}`),
      );
    }
  })();
  return ending;
}

export function within(ms, what, promise) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${Math.round(ms / 1000)} s waiting for ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The child leads a process group of its own, so ending it ends what it started too (xvfb-run's
// Xvfb and the app under it). `ended` resolves with { code, signal } once it has exited.
export function spawnGroup(command, args, options = {}) {
  const child = spawn(command, args, { ...options, detached: true });
  const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const kill = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // Already gone.
    }
  };
  // A bench that ends in a way no cleanup sees (process.exit from elsewhere) still ends the group.
  const onExit = () => kill("SIGKILL");
  process.on("exit", onExit);
  const stop = onCleanup(async () => {
    kill("SIGTERM");
    const gone = await within(5_000, `${command} to end`, ended).then(
      () => true,
      () => false,
    );
    // The group leader may be gone while what it started still runs.
    kill("SIGKILL");
    if (!gone) await ended;
    process.off("exit", onExit);
  });
  child.on("error", () => undefined);
  return Object.assign(child, { ended, stop });
}

export async function benchWorld(options) {
  const world = await startWorld(options);
  world.stopNow = onCleanup(() => world.stop());
  return world;
}

export async function benchBrowser() {
  const browser = await launchBrowser();
  onCleanup(() => browser.close());
  return browser;
}

export async function benchSite(dist) {
  const site = await startServer(dist);
  onCleanup(() => site.close());
  return site;
}

export async function runBench(body) {
  let stopped = null;
  const onSignal = (signal) => {
    if (stopped) return;
    stopped = signal;
    console.error(`\n${signal}: ending the run`);
    runCleanups().finally(() => process.exit(128 + constants.signals[signal]));
  };
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, onSignal);
  let status = 0;
  try {
    await body();
  } catch (err) {
    // A step that failed because the signal's cleanup ended what it waited for says nothing.
    if (!stopped) console.error(`bench failed: ${err?.stack ?? err}`);
    status = 1;
  }
  if (stopped) return;
  await runCleanups();
  // Open handles (a reader left on a stream) must not keep a finished run alive.
  process.exit(status);
}
