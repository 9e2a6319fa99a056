// The browser tests' fixture and page helpers: every browser test reaches its world and its pages
// through this module.
//
// Fixtures (call one at the top of a describe(); it adds its own hooks):
//   useWorld({ testEvents, env, trustHostKey })  the real dispatcher: a vc-ipc-bridge of the file's
//       own with a private data directory, logging in to the run's loopback sshd through a port
//       (slot) of its own, whose stand-ins no other file sees. Its ssh trusts the sshd's host key
//       (listed in the bridge's private ~/.ssh/known_hosts) unless trustHostKey is false. t.world is world.mjs's world (addServer, invoke,
//       addStub, createUser, sshd, origin, ...), ready once the suite's before hooks have run.
//       Servers a test adds with addServer are deleted after it; those added in a before hook
//       stay for the whole file.
//   useSite()  the built page (ui/dist) on a static server with the window's policy, for pages on
//       the recording fake bridge. t.site = { origin, manifest }.
// t.open(options) gives an App: a browser context and page of its own (own storage, own clock),
// watched and recorded from the first script on. Apps opened inside a test are closed after it,
// the others after the suite (before the world stops: a file's own after hooks that still need
// them go above the fixture's call).
//   options: colorScheme ("dark"); permissions (granted for the origin); realClock ("why"); with
//   useSite, replies (the fake bridge's table, see browser.mjs; null: no bridge at all).
// App: page, origin, requests (every URL asked for), load() (the first navigation), afterSplash(),
//   start() (both), showServer(server) (its detail view from the sidebar), openServer(server)
//   (start, then that), openTab(server, label),
//   selectTab(label), openTerminal(server), stepClock(period, check, what) (moves the held
//   clock on a period at a time, each once no call waits, until check holds), calls (the call
//   recorder: log() of start and end entries {cmd, args, serverId, at} in the page's order,
//   sent(cmd), waiting(cmd), idle()),
//   recorded() ({calls, intervals, ticks, splash, saved}: ticks are the held timers' ticks, each
//   with its period and the calls it started), statusTexts(), waitForStatus(text),
//   finish() (closes it; the problems the watcher saw: console errors, policy violations,
//   uncaught exceptions, requests off the origin).
// The clock is held: page time runs, but repeating timers of a second or more (every poll and
// refresh) tick only while the test moves the clock on with page.clock.runFor / fastForward. No
// poll logs in behind a test's back, and a check counts exactly the ticks it asks for. A test
// that is about time itself opens its pages with realClock: "the reason".
// Helpers: until (waits in node, so it works whatever the page's clock does), pause, screenshot
// (build/artifacts/ui/NAME.png), nextDialog, onlineText, readDownload, closedPort; LIST_ROWS.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { after, afterEach, before, beforeEach } from "node:test";
import { fileURLToPath } from "node:url";
import { installFakeBridge, newContext, watchPage } from "./browser.mjs";
import { startServer } from "./server.mjs";
import { startWorld } from "./world.mjs";

export { worldSkipReason } from "./world.mjs";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
export const artifactsDir = join(uiDir, "..", "build", "artifacts", "ui");

// Repeating timers this long or longer are polls: held unless the test moves the clock.
const HELD_PERIOD_MS = 1000;
// How far a held page's clock is moved at a time to bring its splash to an end.
const SPLASH_STEP_MS = 100;

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The drawn rows of a long list shown as a table (processes, files): elements with the table's
// roles, not table elements, so they are found by role; the head's row holds no cells.
export const LIST_ROWS = '[role="row"]:has(> [role="cell"])';

// Waits in node for `check` to hold. The limit only keeps a broken page from hanging the run.
// Checks come quickly at first and then further apart: most conditions hold within a few
// checks, and each check is a round trip through the browser, which a run of many files at once
// pays for in processor time.
export async function until(check, what = "a condition", { limitMs = 120_000 } = {}) {
  const giveUp = Date.now() + limitMs;
  for (let wait = 10; ; wait = Math.min(wait * 1.5, 100)) {
    if (await check()) return;
    if (Date.now() > giveUp) throw new Error(`gave up waiting for ${what}`);
    await pause(wait);
  }
}

// The page as a user sees it, blurs included (see pageHooks), as build/artifacts/ui/NAME.png.
export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const blurred = (on) => page.evaluate((b) => window.__vc_blurred?.(b), on);
  await blurred(true);
  try {
    await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
  } finally {
    await blurred(false);
  }
}

// The next alert or confirmation: accepted, its text returned.
export async function nextDialog(page) {
  const dialog = await page.waitForEvent("dialog");
  const message = dialog.message();
  await dialog.accept();
  return message;
}

export function onlineText(page) {
  return page.locator("header").getByText(/^\d+\/\d+ online$/);
}

// A download's content as text (the browser may run in another process, so no local path).
export async function readDownload(download) {
  const chunks = [];
  for await (const chunk of await download.createReadStream()) chunks.push(chunk);
  return Buffer.concat(chunks).toString("utf8");
}

// A port on which logins are refused for as long as the test needs it. It is taken from below
// the range the system hands out for port 0, where every listener of the run (bridges, page
// servers) takes its port: a port merely let go in that range may be listened on again by
// another file's new bridge, and a "refused" server then answers.
export async function closedPort() {
  const range = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
  const below = range[0] - 1024;
  if (!(below > 0)) return takeAndLetGo(0);
  const first = (process.pid * 7919 + Date.now()) % below;
  for (let i = 0; i < below; i += 1) {
    const port = 1024 + ((first + i) % below);
    if ((await takeAndLetGo(port).catch(() => null)) !== null) return port;
  }
  throw new Error("no free port below the ephemeral range");
}

function takeAndLetGo(port) {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(port, "127.0.0.1", () => {
      const taken = s.address().port;
      s.close(() => resolve(taken));
    });
  });
}

// For pages on the fake bridge: the settings a fresh data directory holds (the app's defaults).
export const FAKE_SETTINGS = Object.freeze({
  theme: "system",
  density: "comfortable",
  font_size: 13,
  skip_launch_animation: false,
  reduce_motion: false,
  prewarm_pinned_servers: true,
  terminal_font: "JetBrains Mono",
  terminal_font_size: 13,
  terminal_scrollback: 10000,
  terminal_safety_mode: true,
  metrics_refresh_interval_ms: 2000,
  metrics_retention_days: 30,
});
// A saved server as the fake bridge lists it.
export const fakeServer = (overrides) => ({
  port: 22,
  auth_type: "password",
  key_path: null,
  group_name: null,
  color_tag: null,
  pinned: false,
  os_type: null,
  created_at: "2026-01-01T00:00:00Z",
  last_accessed_at: null,
  ...overrides,
});
export const FAKE_METRICS = Object.freeze({
  timestamp: "2026-01-01T00:00:00Z",
  cpu_percent: 12.34,
  ram_used_bytes: 2 * 1024 ** 3,
  ram_total_bytes: 8 * 1024 ** 3,
  ram_percent: 25,
  swap_used_bytes: 0,
  swap_total_bytes: 0,
  disk_used_bytes: 40 * 1024 ** 3,
  disk_total_bytes: 127 * 1024 ** 3,
  disk_percent: 31.5,
  net_rx_bytes_per_sec: 0,
  net_tx_bytes_per_sec: 0,
  load_avg_1m: 0.1,
  load_avg_5m: 0.1,
  load_avg_15m: 0.1,
  process_count: 80,
});

// Runs in the page before any of its scripts: the one call recorder (at the loopback transport's
// fetch of /invoke, or called by the fake bridge), the repeating timers by period (held ones
// gated), every text a status or alert element shows however briefly, the splash's texts, and
// how often the settings' confirmation has come up (it shows for 1500 ms only).
export function pageHooks({ held, heldPeriod = HELD_PERIOD_MS }) {
  const calls = [];
  const record = (cmd, args, options) => {
    const entry = { cmd, args: args ?? null, serverId: args && typeof args.serverId === "string" ? args.serverId : null };
    if (cmd === "update_app_settings" && args) entry.settings = args.settings;
    if (options !== undefined) entry.options = options;
    calls.push({ ...entry, at: "start" });
    return () => calls.push({ ...entry, at: "end" });
  };
  Object.defineProperty(window, "__vc_record_call", { value: record });
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === "string" ? input : input.url;
    if (!url.endsWith("/invoke") || !init || typeof init.body !== "string") return realFetch(input, init);
    const { cmd, args } = JSON.parse(init.body);
    const done = record(cmd, args);
    const pending = realFetch(input, init);
    // Registered before the caller's own handlers, so the end is logged before the page acts on it.
    pending.then(done, done);
    return pending;
  };

  // The clock runs in real time until a test moves it; while it moves, it is not running.
  const moving = () => {
    const controller = globalThis.__pwClock?.controller;
    if (!controller) throw new Error("held clock: the page clock is not installed");
    return !controller._realTime;
  };
  const intervals = new Map();
  // Each tick of a held timer with the calls its callback started there and then, so a test can
  // tell which timer made a call (a poll from the fleet's refresh, say).
  const ticks = [];
  const realSet = window.setInterval.bind(window);
  const realClear = window.clearInterval.bind(window);
  const tick = (fn, ms, rest) => {
    if (!moving()) return;
    const from = calls.length;
    try {
      fn(...rest);
    } finally {
      const started = calls.slice(from).filter((c) => c.at === "start");
      ticks.push({ period: Number(ms), calls: started.map(({ cmd, serverId }) => ({ cmd, serverId })) });
    }
  };
  window.setInterval = (fn, ms, ...rest) => {
    const gated = held && typeof fn === "function" && Number(ms) >= heldPeriod;
    const id = gated ? realSet(() => tick(fn, ms, rest), ms) : realSet(fn, ms, ...rest);
    intervals.set(id, ms);
    return id;
  };
  window.clearInterval = (id) => {
    intervals.delete(id);
    realClear(id);
  };

  // Endless animations (pulsing dots, spinners) and fades are frozen at their start: each of them
  // keeps a page drawing and compositing frames for as long as it is open, and no test is about
  // them. Their names, timings and keyframes stay as they are.
  const still = document.createElement("style");
  still.textContent =
    "*, *::before, *::after { animation-play-state: paused !important; transition-duration: 0s !important; transition-delay: 0s !important; }";
  // Backdrop blurs (dialogs, the drop overlay) are drawn flat except while a screenshot is taken:
  // the headless browser composites in software, and a frame under a blurred backdrop cost it
  // over 100 ms of processor time, on every change of a dialog that is open.
  const flat = document.createElement("style");
  flat.textContent = "*, *::before, *::after { backdrop-filter: none !important; }";
  Object.defineProperty(window, "__vc_blurred", {
    value: (blurred) => {
      flat.disabled = blurred;
    },
  });
  const addStill = () => (document.head ?? document.documentElement).append(still, flat);
  if (document.documentElement) addStill();
  else document.addEventListener("readystatechange", addStill, { once: true });

  const splash = [];
  const statusTexts = [];
  let saved = 0;
  let savedShown = null;
  new MutationObserver(() => {
    const el = document.querySelector('[aria-label="Application loading"] p');
    const text = el ? el.textContent : null;
    if (text && splash[splash.length - 1] !== text) splash.push(text);
    let shown = null;
    for (const s of document.querySelectorAll('[role="status"], [role="alert"]')) {
      const t = s.textContent ?? "";
      if (t && !statusTexts.includes(t)) statusTexts.push(t);
      // The view draws a new element for each confirmed save.
      if (t === "Preferences Saved" && s.getAttribute("role") === "status") shown = s;
    }
    if (shown && shown !== savedShown) saved += 1;
    savedShown = shown;
  }).observe(document, { subtree: true, childList: true, characterData: true });
  Object.defineProperty(window, "__vc_recorded", {
    value: () => ({ calls: calls.slice(), intervals: [...intervals.values()], ticks: ticks.slice(), splash: splash.slice(), saved }),
  });
  Object.defineProperty(window, "__vc_status_texts", { value: () => statusTexts.slice() });
  Object.defineProperty(window, "__vc_calls_waiting", {
    value: () => calls.reduce((n, c) => n + (c.at === "start" ? 1 : -1), 0),
  });
}

async function openApp({ origin, colorScheme = "dark", permissions = [], realClock, replies }) {
  const held = !realClock;
  const { context, close } = await newContext();
  try {
    if (permissions.length) await context.grantPermissions(permissions, { origin });
    if (held) await context.clock.install();
    await context.addInitScript(pageHooks, { held, heldPeriod: HELD_PERIOD_MS });
    if (replies !== undefined && replies !== null) await context.addInitScript(installFakeBridge, replies);
    const page = await context.newPage();
    await page.emulateMedia({ colorScheme });
    const watch = await watchPage(page, origin);
    return makeApp({ page, origin, held, watch, close });
  } catch (err) {
    await close();
    throw err;
  }
}

function makeApp({ page, origin, held, watch, close }) {
  const log = () => page.evaluate(() => window.__vc_recorded().calls);
  const count = async (cmd, at) => (await log()).filter((c) => c.cmd === cmd && c.at === at).length;
  const app = {
    page,
    origin,
    requests: watch.requests,
    async load() {
      const response = await page.goto(`${origin}/`);
      if (held) {
        // The gate reads whether the clock is moving from the clock's own state; say so plainly
        // if a new playwright-core keeps it elsewhere.
        const running = await page.evaluate(() => typeof globalThis.__pwClock?.controller?._realTime === "object");
        if (!running) throw new Error("held clock: playwright-core's clock no longer keeps _realTime; update harness.mjs");
      }
      return response;
    },
    async afterSplash() {
      const splash = page.getByRole("status", { name: "Application loading" });
      if (!held) return splash.waitFor({ state: "detached" });
      // The splash steps on short timeouts, each set once the step before is drawn: a held page
      // is moved on through them rather than waited for, a second of every page start. Its
      // steps are still drawn one by one; the held timers of the polls, started with the page,
      // come due seconds later.
      await until(async () => {
        if ((await splash.count()) === 0) return true;
        await page.clock.runFor(SPLASH_STEP_MS);
        return false;
      }, "the splash to end");
    },
    async start() {
      await app.load();
      await app.afterSplash();
    },
    async showServer(server) {
      await page.getByTitle(`${server.name} (${server.host})`).first().click();
      await page.getByRole("heading", { level: 1, name: server.name }).waitFor();
    },
    async openServer(server) {
      await app.start();
      await app.showServer(server);
    },
    selectTab: (label) =>
      page.getByRole("navigation", { name: "Server Tabs" }).getByRole("button", { name: label, exact: true }).click(),
    async openTab(server, label) {
      await app.openServer(server);
      await app.selectTab(label);
    },
    async openTerminal(server) {
      await app.openServer(server);
      await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Terminal" }).click();
      await page.getByTestId("terminal-workspace").waitFor();
    },
    calls: {
      log,
      sent: (cmd) => count(cmd, "start"),
      waiting: async (cmd) => (await count(cmd, "start")) - (await count(cmd, "end")),
      idle: () => until(() => page.evaluate(() => window.__vc_calls_waiting() === 0), "every call to be answered"),
    },
    // Moves the held clock on by `period` once no call waits, until `check` holds. A poll's tick
    // starts no call while the same read is on its way (the fleet's refresh pass may be asking for
    // it, one server after another, when the tick comes), so a few periods are allowed.
    async stepClock(period, check, what, { periods = 4 } = {}) {
      for (let i = 0; i < periods; i += 1) {
        await app.calls.idle();
        await page.clock.runFor(period);
        try {
          await until(check, what, i === periods - 1 ? {} : { limitMs: 10_000 });
          return;
        } catch (err) {
          if (i === periods - 1) throw err;
        }
      }
    },
    recorded: () => page.evaluate(() => window.__vc_recorded()),
    statusTexts: () => page.evaluate(() => window.__vc_status_texts()),
    waitForStatus: (text) => until(async () => (await app.statusTexts()).includes(text), text),
    finished: false,
    async finish() {
      try {
        return await watch.finish();
      } finally {
        app.finished = true;
        await close();
      }
    },
    close,
  };
  return app;
}

// Hooks shared by both fixtures: apps opened in a test close after it, the rest after the suite.
function useApps(fixture, originOf, teardown) {
  const suiteApps = [];
  let testApps = null;
  beforeEach(() => {
    testApps = [];
  });
  afterEach(async () => {
    const apps = testApps ?? [];
    testApps = null;
    for (const app of apps) await app.close();
  });
  after(async () => {
    for (const app of suiteApps.splice(0)) await app.close();
    await teardown();
  });
  fixture.open = async (options = {}) => {
    const app = await openApp({ ...options, origin: originOf() });
    (testApps ?? suiteApps).push(app);
    return app;
  };
  return fixture;
}

export function useWorld({ testEvents = false, env = {}, trustHostKey = true } = {}) {
  const fixture = { world: null };
  // The ids of the servers the running test added; null outside a test.
  let added = null;
  before(async () => {
    const world = await startWorld({ testEvents, env, trustHostKey });
    const addServer = world.addServer;
    world.addServer = async (...args) => {
      const server = await addServer(...args);
      added?.push(server.id);
      return server;
    };
    fixture.world = world;
  });
  const apps = useApps(
    fixture,
    () => fixture.world.origin,
    async () => {
      await fixture.world?.stop();
    },
  );
  // A server a test added is deleted after it (once its pages are closed): every later page start
  // would probe it again, two ssh logins each time.
  beforeEach(() => {
    added = [];
  });
  afterEach(async () => {
    const ids = added ?? [];
    added = null;
    for (const id of ids) await fixture.world.invoke("delete_server", { id }).catch(() => undefined);
  });
  return apps;
}

export function useSite() {
  const fixture = { site: null };
  before(async () => {
    if (!existsSync(join(uiDir, "dist", "vc-manifest.json"))) {
      throw new Error("ui/dist is missing: run `npm run build` first");
    }
    fixture.site = await startServer(join(uiDir, "dist"));
  });
  return useApps(
    fixture,
    () => fixture.site.origin,
    async () => {
      await fixture.site?.close();
    },
  );
}
