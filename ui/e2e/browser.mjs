// Debian's Chromium, headless, with a fresh profile and nothing that reaches out on its own.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "vc-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    viewport: { width: 1280, height: 800 },
  });
  // Waits end on what they wait for; the limit only keeps a broken page from hanging the run on a
  // busy machine.
  context.setDefaultTimeout(120_000);
  context.setDefaultNavigationTimeout(120_000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Stands in for the shell's page bridge: records every call and answers from a table. Runs before
// any page script, like the shell's document-start script.
export function installFakeBridge(replies) {
  const calls = [];
  const table = replies;
  Object.defineProperty(window, "__vc_calls", { value: calls });
  const bridge = Object.freeze({
    invoke(cmd, args, options) {
      calls.push({ cmd, args, options });
      const reply = table[cmd];
      if (reply === undefined) return Promise.reject(`unexpected command ${cmd}`);
      return "reject" in reply ? Promise.reject(reply.reject) : Promise.resolve(reply.resolve);
    },
    transformCallback() {
      return 1;
    },
    unregisterListener() {},
  });
  Object.defineProperty(window, "__VC_BRIDGE__", { value: bridge, enumerable: false });
}

// Watches one page for what no test may see: a policy violation, a console error, an uncaught
// exception or a request that leaves `origin`. Such requests are also refused, so nothing gets out
// even if a test fails to notice. Call before the first navigation; finish() closes the page and
// returns the problems seen.
export async function watchPage(page, origin) {
  const problems = [];
  const requests = [];
  await page.addInitScript(() => {
    const seen = [];
    Object.defineProperty(window, "__vc_violations", { value: seen });
    document.addEventListener("securitypolicyviolation", (e) =>
      seen.push(`${e.violatedDirective} blocked ${e.blockedURI || "inline"}`),
    );
  });
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console error: ${msg.text()}`);
  });
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("request", (req) => {
    const url = req.url();
    requests.push(url);
    if (!url.startsWith(`${origin}/`) && !url.startsWith("data:")) {
      problems.push(`request to another origin: ${url}`);
    }
  });
  await page.route((url) => url.origin !== origin && url.protocol !== "data:", (r) => r.abort());
  return {
    requests,
    async finish() {
      const violations = await page.evaluate(() => window.__vc_violations.slice());
      await page.close();
      return [...violations.map((v) => `policy violation: ${v}`), ...problems];
    },
  };
}
