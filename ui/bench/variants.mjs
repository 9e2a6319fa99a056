// Shared by the benches: two builds of the page measured side by side in one run, against the same
// dispatcher. The bridge serves the page built into it; a bench page can be given the files of
// any built ui/dist folder instead, so an older build (say, main before a change) and the current
// one alternate round by round under the same load.
//   VC_BENCH_BEFORE=/path/to/old/ui/dist   the "before" build (left out when unset)
//   VC_BENCH_AFTER=/path/to/ui/dist        the "after" build (default: this tree's ui/dist)
import { existsSync, readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

export const variants = [
  ...(process.env.VC_BENCH_BEFORE ? [{ name: "before", dist: process.env.VC_BENCH_BEFORE }] : []),
  { name: "after", dist: process.env.VC_BENCH_AFTER ?? join(here, "..", "dist") },
];

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
};

// Every request of the page for its own files goes to `dist`; the dispatcher's endpoints are not
// routed at all, so calls take the same path for every build.
export async function servePageBuild(page, dist) {
  const own = (url) => !["/invoke", "/events", "/__vc_bridge.js"].includes(url.pathname);
  await page.route(own, async (route) => {
    const url = new URL(route.request().url());
    const file = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    const full = join(dist, file);
    if (!existsSync(full)) return route.continue();
    let body = readFileSync(full);
    // As the bridge does for its own page: the loopback bridge script first.
    if (file.endsWith(".html")) body = Buffer.from(body.toString("utf8").replace("<head>", '<head><script src="/__vc_bridge.js"></script>'));
    return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? "application/octet-stream", body });
  });
}

// A page of the given build, with the init scripts given, ready for goto.
export async function pageOf(browser, variant, ...initScripts) {
  const page = await browser.context.newPage();
  page.on("crash", () => console.error(`page crashed (${variant.name})`));
  for (const [script, arg] of initScripts) await page.addInitScript(script, arg);
  await servePageBuild(page, variant.dist);
  return page;
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");

// Results as name -> variant -> samples; printed as one table with the load average.
export function makeTable() {
  const rows = new Map();
  return {
    add(name, variant, values) {
      if (!rows.has(name)) rows.set(name, new Map());
      const cell = rows.get(name);
      cell.set(variant.name, [...(cell.get(variant.name) ?? []), ...[values].flat()]);
    },
    print(title) {
      console.log(`\n${title} (load average now ${load()})`);
      const names = variants.map((v) => v.name);
      console.log(`| measure | ${names.map((n) => `${n}: median (min–max, n)`).join(" | ")} |`);
      console.log(`|---|${names.map(() => "---").join("|")}|`);
      for (const [name, cell] of rows) {
        const cells = names.map((n) => {
          const xs = cell.get(n) ?? [];
          if (xs.length === 0) return "—";
          return `${median(xs).toFixed(1)} (${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}, ${xs.length})`;
        });
        console.log(`| ${name} | ${cells.join(" | ")} |`);
      }
    },
  };
}
