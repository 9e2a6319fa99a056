// On demand, not a test: `node bench/fleet.mjs [rounds]` after `npm run build`, with
// VC_BENCH_BEFORE=/path/to/old/ui/dist to measure an older build beside this one (variants.mjs),
// round by round in turn. The page runs in headless Chromium on a page-side stand-in for the
// backend that answers at once, each answer in a task of its own (saves succeed, every server is
// offline), so what is measured is
// the page's own work:
//   - dashboards of 200 and 1,000 servers: from the get_servers answer to the first frame painted
//     with the fleet, and one palette keystroke from its keydown to the frame painted with the
//     filtered list;
//   - imports of 1,000 and 10,000 servers through "Import Configuration": after the alert that
//     closes the import, the time to the first frame, the longest frame and the long tasks of the
//     next seconds (the page drawing the fleet and the refresh pass that follows), and the heap
//     held afterwards.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FAKE_SETTINGS, fakeServer } from "../e2e/harness.mjs";
import { benchBrowser, benchSite, onCleanup, runBench, smoke } from "./lifetime.mjs";
import { load, makeTable, variants } from "./variants.mjs";

const rounds = Number(process.argv[2] ?? (smoke ? 1 : 5));
// VC_BENCH_SMOKE=1: the smaller fleets only.
const DASHBOARDS = smoke ? [200] : [200, 1000];
const IMPORTS = smoke ? [1000] : [1000, 10000];
// How long the page is watched after the import's alert, at most, and how long without a long
// task counts as settled.
const WATCH_MS = 30_000;
const QUIET_MS = 3_000;

const SETTINGS = { ...FAKE_SETTINGS, theme: "dark", skip_launch_animation: true };

function fleetOf(count) {
  return Array.from({ length: count }, (_, i) =>
    fakeServer({
      id: `bench-${i}`,
      name: `node-${String(i).padStart(5, "0")} ${i % 3 === 0 ? "web" : i % 3 === 1 ? "db" : "cache"}`,
      host: `10.${Math.floor(i / 65536) % 256}.${Math.floor(i / 256) % 256}.${i % 256}`,
      username: "ops",
      pinned: i % 10 === 0,
    }),
  );
}

// Runs before the page's scripts: the stand-in backend, and the recorders the bench reads back.
function standIn({ settings, servers }) {
  const saved = servers.slice();
  const marks = {};
  const longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longTasks.push({ start: e.startTime, end: e.startTime + e.duration });
  }).observe({ type: "longtask", buffered: true });
  const answer = (cmd, args) => {
    switch (cmd) {
      case "get_app_settings":
        return settings;
      case "get_servers":
        // Noted as the answer is handed over; the page's own handling starts right after.
        marks.reply ??= performance.now();
        return saved.slice();
      case "save_server":
        saved.push(args.server);
        return null;
      default:
        // Every server is unreachable, and says so at once.
        throw "Connection refused";
    }
  };
  Object.defineProperty(window, "__VC_BRIDGE__", {
    value: Object.freeze({
      // Each answer comes in a task of its own, as a real reply does.
      invoke: (cmd, args) =>
        new Promise((resolve, reject) =>
          setTimeout(() => {
            try {
              resolve(answer(cmd, args));
            } catch (e) {
              reject(e);
            }
          }),
        ),
      transformCallback: () => 1,
      unregisterListener() {},
    }),
  });
  const realAlert = window.alert.bind(window);
  window.alert = (text) => {
    realAlert(text);
    marks.alertDone = performance.now();
    requestAnimationFrame(() => setTimeout(() => (marks.firstFrame = performance.now())));
  };
  // The first frame painted with the fleet: its count line and a card.
  new MutationObserver((_, observer) => {
    if (!document.querySelector("main article")) return;
    observer.disconnect();
    // Once the frame that draws the change has been painted (a second animation frame would
    // wait for the start of the next one too), as the other benches count.
    requestAnimationFrame(() => setTimeout(() => (marks.painted = performance.now())));
  }).observe(document, { subtree: true, childList: true });
  // Frame lengths from the alert on.
  const frames = [];
  let last = null;
  const tick = (now) => {
    if (marks.alertDone !== undefined) {
      if (last !== null) frames.push(now - last);
      last = now;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  Object.defineProperty(window, "__vc_fleet", { value: { marks, longTasks, frames } });
}

async function openPage(browser, origin, servers) {
  const page = await browser.context.newPage();
  page.on("crash", () => console.error("page crashed"));
  await page.addInitScript(standIn, { settings: SETTINGS, servers });
  await page.goto(`${origin}/`);
  return page;
}

async function dashboard(browser, origin, count, table, variant) {
  const page = await openPage(browser, origin, fleetOf(count));
  await page.waitForFunction(() => window.__vc_fleet.marks.painted !== undefined, null, { timeout: 120_000 });
  const { reply, painted } = await page.evaluate(() => window.__vc_fleet.marks);
  table.add(`dashboard, ${count} servers: get_servers answer to painted`, variant, painted - reply);
  table.add(`dashboard, ${count} servers: cards drawn`, variant, await page.locator("main article").count());
  table.add(`sidebar, ${count} servers: rows drawn`, variant, await page.getByRole("list", { name: "Servers" }).locator("li").count());

  await page.keyboard.press("Control+k");
  const input = page.getByPlaceholder("Type a command or search servers...");
  await input.waitFor();
  await page.evaluate(() => {
    const field = document.querySelector('input[placeholder="Type a command or search servers..."]');
    window.__vc_keys = [];
    field.addEventListener(
      "keydown",
      () => {
        const t0 = performance.now();
        requestAnimationFrame(() => setTimeout(() => window.__vc_keys.push(performance.now() - t0)));
      },
      true,
    );
  });
  // Alternating a narrowing and a widening keystroke: "node-0" then "node-01" and back.
  await input.fill("node-0");
  for (let k = 0; k < 4; k += 1) {
    await page.keyboard.press(k % 2 === 0 ? "1" : "Backspace");
    await page.waitForFunction((n) => window.__vc_keys.length === n, k + 1);
  }
  table.add(`palette, ${count} servers: one keystroke to painted`, variant, await page.evaluate(() => window.__vc_keys));
  await page.close();
}

async function importFleet(browser, origin, count, bundle, table, variant) {
  const page = await openPage(browser, origin, []);
  await page.getByText("Import Configuration").first().waitFor();
  page.on("dialog", (d) => void d.accept());
  await page.getByLabel("Configuration file to import").setInputFiles(bundle);
  await page.waitForFunction(() => window.__vc_fleet.marks.firstFrame !== undefined, null, { timeout: 600_000 });
  // Watched until the page has gone QUIET_MS without a long task, or WATCH_MS have passed.
  const settled = await page.evaluate(
    ({ watch, quiet }) =>
      new Promise((resolve) => {
        const { marks, longTasks } = window.__vc_fleet;
        const poll = () => {
          const now = performance.now();
          const lastEnd = longTasks.length ? longTasks[longTasks.length - 1].end : marks.alertDone;
          if (now - Math.max(lastEnd, marks.alertDone) >= quiet || now - marks.alertDone >= watch) resolve(now);
          else setTimeout(poll, 250);
        };
        poll();
      }),
    { watch: WATCH_MS, quiet: QUIET_MS },
  );
  const { marks, longTasks, frames } = await page.evaluate(() => window.__vc_fleet);
  const after = longTasks.filter((t) => t.end > marks.alertDone && t.start < settled);
  table.add(`import of ${count}: alert to first frame`, variant, marks.firstFrame - marks.alertDone);
  table.add(`import of ${count}: longest frame after the alert`, variant, Math.max(...frames));
  table.add(`import of ${count}: long tasks after the alert (sum)`, variant, after.reduce((s, t) => s + t.end - Math.max(t.start, marks.alertDone), 0));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  table.add(`import of ${count}: heap after (MB)`, variant, usedSize / 1048576);
  await page.close();
}

await runBench(async () => {
  const work = mkdtempSync(join(tmpdir(), "vc-bench-fleet-"));
  onCleanup(() => rmSync(work, { recursive: true, force: true }));
  const browser = await benchBrowser();
  const servers = [];
  for (const variant of variants) {
    const site = await benchSite(variant.dist);
    servers.push({ variant, site });
  }
  const bundles = new Map();
  for (const count of IMPORTS) {
    const path = join(work, `fleet-${count}.json`);
    writeFileSync(path, JSON.stringify({ kind: "veltor-console-servers", version: 1, exported_at: "2026-01-01T00:00:00Z", servers: fleetOf(count) }));
    bundles.set(count, path);
  }
  const table = makeTable();
  console.log(`load average at the start: ${load()}`);
  for (let r = 0; r < rounds; r += 1) {
    for (const { variant, site } of servers) {
      for (const count of DASHBOARDS) await dashboard(browser, site.origin, count, table, variant);
      for (const [count, path] of bundles) await importFleet(browser, site.origin, count, path, table, variant);
      console.log(`round ${r + 1}/${rounds} ${variant.name} done, load ${load()}`);
    }
  }
  table.print("Fleet: dashboard, sidebar and palette, and imports (ms unless said)");
});
