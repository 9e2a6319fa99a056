// Opens the built app on a world (world.mjs) in a fresh page, with in-page recorders the tests
// read back: the order of the bridge's calls, the page's repeating timers, and the splash's texts.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { watchPage } from "./browser.mjs";

export const artifactsDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "build", "artifacts", "ui");

// Runs before any page script. The bridge object itself is frozen, so the log sits one step
// further out, on the loopback transport's fetch of /invoke: each call's start and end in the
// page's own order of events.
function installRecorders() {
  const calls = [];
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === "string" ? input : input.url;
    if (!url.endsWith("/invoke") || !init || typeof init.body !== "string") return realFetch(input, init);
    const { cmd, args } = JSON.parse(init.body);
    const entry = { cmd, serverId: args && typeof args.serverId === "string" ? args.serverId : null };
    if (cmd === "update_app_settings") entry.settings = args.settings;
    calls.push({ ...entry, at: "start" });
    const done = () => calls.push({ ...entry, at: "end" });
    const pending = realFetch(input, init);
    // Registered before the caller's own handlers, so the end is logged before the page acts on it.
    pending.then(done, done);
    return pending;
  };
  // Repeating timers by period, so a test can see whether the 8000 ms refresh timer is set.
  const intervals = new Map();
  const realSet = window.setInterval.bind(window);
  const realClear = window.clearInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => {
    const id = realSet(fn, ms, ...rest);
    intervals.set(id, ms);
    return id;
  };
  window.clearInterval = (id) => {
    intervals.delete(id);
    realClear(id);
  };
  // Every text the splash shows, in order; and how often the settings' confirmation has come up
  // (it shows for 1500 ms only, shorter than a busy machine may take to look).
  const splash = [];
  let saved = 0;
  let savedShown = null;
  new MutationObserver(() => {
    const el = document.querySelector('[aria-label="Application loading"] p');
    const text = el ? el.textContent : null;
    if (text && splash[splash.length - 1] !== text) splash.push(text);
    // The view draws a new element for each confirmed save.
    const shown = [...document.querySelectorAll('[role="status"]')].find((s) => s.textContent === "Preferences Saved") ?? null;
    if (shown && shown !== savedShown) saved += 1;
    savedShown = shown;
  }).observe(document, { subtree: true, childList: true, characterData: true });
  Object.defineProperty(window, "__vc_recorded", {
    value: () => ({ calls: calls.slice(), intervals: [...intervals.values()], splash: splash.slice(), saved }),
  });
}

// `beforeLoad(page)` runs before the page's first navigation (to hold or reroute its calls).
export async function openApp(browser, world, { colorScheme = "dark", beforeLoad } = {}) {
  const page = await browser.context.newPage();
  await page.emulateMedia({ colorScheme });
  await page.addInitScript(installRecorders);
  const watch = await watchPage(page, world.origin);
  await beforeLoad?.(page);
  await page.goto(`${world.origin}/`);
  return {
    page,
    finish: watch.finish,
    recorded: () => page.evaluate(() => window.__vc_recorded()),
  };
}

// The splash has run its time and gone.
export async function afterSplash(page) {
  await page.getByRole("status", { name: "Application loading" }).waitFor({ state: "detached" });
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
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
