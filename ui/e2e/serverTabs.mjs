// Shared steps of the browser tests of the server tools: reach a tool the way a user does, count
// the backend calls a page makes, and keep screenshots as build artefacts.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const repoDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const artifactsDir = join(repoDir, "build", "artifacts", "ui");

// From the page's start to the tool `tabLabel` of the server named `serverName`.
export async function openServerTab(page, origin, serverName, tabLabel) {
  await page.goto(`${origin}/#tab-harness`);
  await page.getByRole("navigation", { name: "Servers" }).getByRole("button", { name: serverName, exact: true }).click();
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

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits in node, not in the page, so that it works while the page's clock is held.
export async function until(check, what) {
  for (let i = 0; i < 6000; i += 1) {
    if (await check()) return;
    await pause(20);
  }
  throw new Error(`gave up waiting for ${what}`);
}
