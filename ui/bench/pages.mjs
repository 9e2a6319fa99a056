// The benches' own page helpers. A bench makes its pages outside the browser tests' fixture (with
// a build of its choosing, variants.mjs), so it reaches a server's tool through the sidebar as a
// user does, and counts calls from the page's requests.
import { pause } from "../e2e/harness.mjs";

// A tool's long table, by its roles (the elements may be table elements or not): the box that
// scrolls it, its body and the rows of its body.
export const TABLE_BOX = 'div.overflow-auto:has(> [role="table"])';
export const TABLE_BODY = '[role="table"] > [role="rowgroup"]:last-child';
export const TABLE_ROWS = `${TABLE_BODY} > [role="row"]`;

// From the page's start, past the splash, through the sidebar's entry of `server` to its tool
// `tabLabel` in the detail view.
// With `heldClock` the page's clock is held (page.clock.pauseAt) and moved on here in small steps
// while the splash runs; the tool itself then starts with no time passing.
export async function openServerTab(page, origin, server, tabLabel, { heldClock = false } = {}) {
  const step = heldClock ? (wait) => driveClock(page, wait) : (wait) => wait;
  await page.goto(`${origin}/`);
  await step(page.getByRole("status", { name: "Application loading" }).waitFor({ state: "detached" }));
  await page.getByTitle(`${server.name} (${server.host})`).first().click();
  await step(page.getByRole("heading", { level: 1, name: server.name }).waitFor());
  await selectTab(page, tabLabel);
}

async function driveClock(page, wait) {
  let done = false;
  const waited = wait.finally(() => {
    done = true;
  });
  while (!done) {
    await page.clock.runFor(100);
    await pause(20);
  }
  return waited;
}

async function selectTab(page, tabLabel) {
  await page.getByRole("navigation", { name: "Server Tabs" }).getByRole("button", { name: tabLabel, exact: true }).click();
}

// Counts the page's calls of each command through the loopback bridge: how many have been sent
// and how many still wait for their answer.
export function watchCalls(page) {
  const sent = new Map();
  const waiting = new Map();
  const bump = (map, cmd, by) => map.set(cmd, (map.get(cmd) ?? 0) + by);
  const commandOf = (request) => {
    if (!request.url().endsWith("/invoke") || request.method() !== "POST") return null;
    try {
      return JSON.parse(request.postData() ?? "{}").cmd ?? null;
    } catch {
      return null;
    }
  };
  const done = (request) => {
    const cmd = commandOf(request);
    if (cmd) bump(waiting, cmd, -1);
  };
  page.on("request", (request) => {
    const cmd = commandOf(request);
    if (!cmd) return;
    bump(sent, cmd, 1);
    bump(waiting, cmd, 1);
  });
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  return {
    sent: (cmd) => sent.get(cmd) ?? 0,
    waiting: (cmd) => waiting.get(cmd) ?? 0,
  };
}
