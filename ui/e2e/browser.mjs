// Debian's Chromium, headless, with a fresh profile and nothing that reaches out on its own. Under
// the runner (run.mjs) every test file connects to the run's one browser; a file run on its own
// launches one for itself. Each caller gets browser contexts of its own (own storage, own clock).
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { sharedRun } from "./world.mjs";

// playwright-core is loaded when a browser is first asked for, and through require: importing
// its ES module entry makes Node scan the package's 7 MB of CommonJS for the names it exports,
// a third of a second of processor time in every test process; the runner's process that only
// starts the test files needs none of it.
const require = createRequire(import.meta.url);
let playwright = null;
export const chromium = () => (playwright ??= require("playwright-core")).chromium;

// The headless shell (Debian's chromium-headless-shell) draws pages with the same engine but has
// no browser window around them: the full browser's headless mode gives every page a window whose
// omnibox popups are web pages of their own, a renderer each, which cost more than the page under
// test. VC_CHROMIUM names another build; the full browser serves where the shell is missing.
export const CHROMIUM =
  process.env.VC_CHROMIUM ??
  ["/usr/lib/chromium/chromium-headless-shell", "/usr/bin/chromium"].find((p) => existsSync(p)) ??
  "/usr/bin/chromium";
export const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];
export const launchOptions = { executablePath: CHROMIUM, headless: true, args: FLAGS };

// One browser per test process, shared by its contexts and let go when the last one closes (an
// open connection would keep the process from ending).
let browser = null;
let users = 0;

async function acquire() {
  users += 1;
  if (!browser) {
    const run = sharedRun();
    browser = run ? chromium().connect(run.browser) : chromium().launch(launchOptions);
  }
  try {
    return await browser;
  } catch (err) {
    users -= 1;
    browser = null;
    throw err;
  }
}

async function release() {
  users -= 1;
  if (users > 0 || !browser) return;
  const done = browser;
  browser = null;
  await (await done).close();
}

// A fresh context at the window's default size. Waits end on what they wait for; the limit only
// keeps a broken page from hanging the run on a busy machine.
export async function newContext(options = {}) {
  const shared = await acquire();
  let context;
  try {
    context = await shared.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  } catch (err) {
    await release();
    throw err;
  }
  context.setDefaultTimeout(120_000);
  context.setDefaultNavigationTimeout(120_000);
  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    await context.close().catch(() => undefined);
    await release();
  };
  return { context, close };
}

// A browser of one's own as tests had it: one context, closed with close().
export const launchBrowser = () => newContext();

// Stands in for the shell's page bridge: answers from a table and records every call with the
// page's recorder (harness.mjs). A reply is { resolve } or { reject }; { resolve, stamp: "field" }
// answers a copy with that field set to the page clock's time (ISO), as a fresh sample would be.
// Runs before any page script, like the shell's document-start script.
export function installFakeBridge(replies) {
  const table = replies;
  const record = window.__vc_record_call ?? (() => () => undefined);
  const bridge = Object.freeze({
    invoke(cmd, args, options) {
      const done = record(cmd, args, options);
      const reply = table[cmd];
      let answer;
      if (reply === undefined) answer = Promise.reject(`unexpected command ${cmd}`);
      else if ("reject" in reply) answer = Promise.reject(reply.reject);
      else if (reply.stamp) answer = Promise.resolve({ ...reply.resolve, [reply.stamp]: new Date().toISOString() });
      else answer = Promise.resolve(reply.resolve);
      answer.then(done, done);
      return answer;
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
