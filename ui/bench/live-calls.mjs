// On-demand count of the live-metrics logins the page makes while a server's Monitoring tab is
// open (not part of the test suite): the tab, the detail view around it and the fleet's 8000 ms
// pass all show that server's figures. The page's clock is held and moved on in steps of two
// seconds, so the figure is the page's own, whatever the machine's load.
// Run: npm run build && cmake --build ../build --target vc-ipc-bridge && node bench/live-calls.mjs [seconds] [dist]
// With a second argument the page's files come from that directory (another build of the page,
// e.g. an older one to compare against), while its calls still go to the real dispatcher.
import { readFileSync } from "node:fs";
import { extname, join } from "node:path";
import { pause, until } from "../e2e/harness.mjs";
import { benchBrowser, benchWorld, runBench, smoke } from "./lifetime.mjs";
import { openServerTab, watchCalls } from "./pages.mjs";

const seconds = Number(process.argv[2] ?? (smoke ? 4 : 20));
const dist = process.argv[3];
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

await runBench(async () => {
  const world = await benchWorld();
  const browser = await benchBrowser();
  const server = await world.addServer("password", { name: "Monitor box" });
  const page = await browser.context.newPage();
  if (dist) {
    // The entry page keeps what the loopback bridge adds to it (its stand-in for the shell's
    // bridge); only the page's own script and style sheet are the other build's.
    const other = readFileSync(join(dist, "index.html"), "utf8");
    const tag = (html, pattern) => html.match(pattern)?.[0] ?? "";
    const SCRIPT = /<script type="module"[^>]*src="\/assets\/index-[^"]+"><\/script>/;
    const STYLE = /<link rel="stylesheet"[^>]*href="\/assets\/index-[^"]+">/;
    await page.route(
      (url) => url.origin === world.origin && url.pathname !== "/invoke",
      async (route) => {
        const path = new URL(route.request().url()).pathname;
        if (path === "/" || path === "/index.html") {
          const served = await route.fetch();
          const html = (await served.text()).replace(SCRIPT, tag(other, SCRIPT)).replace(STYLE, tag(other, STYLE));
          await route.fulfill({ response: served, body: html });
          return;
        }
        if (!path.startsWith("/assets/")) return route.continue();
        const file = join(dist, path);
        await route.fulfill({ body: readFileSync(file), contentType: TYPES[extname(file)] ?? "application/octet-stream" });
      },
    );
  }
  const calls = watchCalls(page);
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await openServerTab(page, world.origin, server, "Monitoring", { heldClock: true });
  await until(() => calls.waiting("get_live_metrics") === 0, "the entry's calls");
  const before = calls.sent("get_live_metrics");
  const perWindow = [];
  for (let t = 0; t < seconds; t += 2) {
    const at = calls.sent("get_live_metrics");
    await page.clock.runFor(2000);
    await pause(100);
    await until(() => calls.waiting("get_live_metrics") === 0, "the window's calls");
    perWindow.push(calls.sent("get_live_metrics") - at);
  }
  const total = calls.sent("get_live_metrics") - before;
  console.log(`get_live_metrics over ${seconds} s of page time with the Monitoring tab open: ${total} calls`);
  console.log(`per 2 s: ${(total / (seconds / 2)).toFixed(2)} on average; windows: ${perWindow.join(" ")}`);
});
