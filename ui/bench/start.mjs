// On demand, not a test: `node bench/start.mjs [rounds]` after `npm run build`, with
// VC_BENCH_BEFORE=/path/to/old/ui/dist to measure an older build beside this one (variants.mjs),
// round by round in turn. What a page start costs the page, from the navigation to the dashboard
// of three servers drawn and settled, each start in a fresh browser context as a test page or a
// new window has it (nothing cached): the main thread's busy time and its share of script, the
// time to the first card painted, and the bytes of script the start loads. The page runs on a
// page-side stand-in for the backend (the browser tests' fake bridge) that answers at once, every
// server offline, with the launch animation skipped, so what is measured is the page's own work.
import { installFakeBridge } from "../e2e/browser.mjs";
import { FAKE_SETTINGS, fakeServer } from "../e2e/harness.mjs";
import { benchBrowser, benchSite, runBench, smoke } from "./lifetime.mjs";
import { load, makeTable, variants } from "./variants.mjs";

const rounds = Number(process.argv[2] ?? (smoke ? 1 : 10));
// The first starts of a run warm the browser itself (its processes and caches), not the page.
const WARM_UP = smoke ? 1 : 2;
// After the first card, until the work the start set off (idle tasks, the first refresh) is done.
const SETTLE_MS = 500;

const SETTINGS = { ...FAKE_SETTINGS, theme: "dark", skip_launch_animation: true };
const SERVERS = Array.from({ length: 3 }, (_, i) =>
  fakeServer({ id: `start-${i}`, name: `node-${i}`, host: `10.0.0.${i + 1}`, username: "ops" }),
);

// The first card painted: the frame after the one that first holds it.
function watchFirstCard() {
  new MutationObserver((_, observer) => {
    if (!document.querySelector("main article")) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.__vc_first_card = performance.now())));
  }).observe(document, { subtree: true, childList: true });
}

async function start(browser, origin, table, variant, counted) {
  const context = await browser.context.browser().newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    // Every server is unreachable, and says so at once.
    await page.addInitScript(installFakeBridge, {
      get_app_settings: { resolve: SETTINGS },
      get_servers: { resolve: SERVERS },
      get_system_info: { reject: "Connection refused" },
      get_live_metrics: { reject: "Connection refused" },
    });
    await page.addInitScript(watchFirstCard);
    let scriptBytes = 0;
    page.on("response", async (response) => {
      if (response.url().endsWith(".js")) scriptBytes += (await response.body()).length;
    });
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.__vc_first_card !== undefined, null, { timeout: 120_000 });
    await page.waitForTimeout(SETTLE_MS);
    const { metrics } = await cdp.send("Performance.getMetrics");
    const m = Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
    if (!counted) return;
    table.add("page start: main thread busy (ms)", variant, m.TaskDuration * 1000);
    table.add("page start: of it script (ms)", variant, m.ScriptDuration * 1000);
    table.add("page start: navigation to the first card painted (ms)", variant, await page.evaluate(() => window.__vc_first_card));
    table.add("page start: script loaded (kB)", variant, scriptBytes / 1000);
  } finally {
    await context.close();
  }
}

await runBench(async () => {
  const browser = await benchBrowser();
  const sites = [];
  for (const variant of variants) {
    const site = await benchSite(variant.dist);
    sites.push({ variant, site });
  }
  const table = makeTable();
  console.log(`load average at the start: ${load()}`);
  for (let r = 0; r < WARM_UP + rounds; r += 1) {
    for (const { variant, site } of sites) await start(browser, site.origin, table, variant, r >= WARM_UP);
  }
  table.print(`Page start, dashboard of ${SERVERS.length} servers, ${rounds} starts each`);
});
