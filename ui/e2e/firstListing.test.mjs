// What a tab says while its first listing is on its way, and the counts once it has come. The
// page's calls to the real dispatcher are held on their way until the test has seen the tab: a
// tab that says "0 of 0", "no log events" or "0 running" then says what nobody knows yet. The
// services stand-in prints a Debian host's units, where many one-shot units are active and
// exited: running counts the sub-state, as `systemctl list-units --state=running` does.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { screenshot, useWorld, worldSkipReason } from "./harness.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "remote");
const units = readFileSync(join(fixtures, "systemctl-list-units-debian12.txt"), "utf8");

// Counted from the recording by its columns, independently of the page: the marker column is
// two characters wide, then unit, load, active and sub.
function countUnits() {
  let running = 0;
  let exited = 0;
  let failed = 0;
  for (const line of units.split("\n").filter((l) => l.trim() !== "")) {
    const [, , active, sub] = line.slice(2).trim().split(/\s+/);
    if (sub === "running") running += 1;
    if (active === "active" && sub === "exited") exited += 1;
    if (active === "failed") failed += 1;
  }
  return { running, exited, failed };
}

// Holds each named command's calls until released; every other call goes on at once.
async function holdCalls(app, commands) {
  const gates = new Map();
  for (const cmd of commands) {
    let release;
    let seen;
    const gate = new Promise((resolve) => (release = resolve));
    const asked = new Promise((resolve) => (seen = resolve));
    gates.set(cmd, { gate, asked, release, seen });
  }
  await app.page.route(`${app.origin}/invoke`, async (route) => {
    let cmd = null;
    try {
      cmd = JSON.parse(route.request().postData() ?? "{}").cmd;
    } catch {
      // Not a call of the page's client: let it through.
    }
    const held = gates.get(cmd);
    if (held) {
      held.seen();
      await held.gate;
    }
    await route.continue();
  });
  return gates;
}

describe("first listings", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let server;

  before(async () => {
    const { world } = t;
    server = await world.addServer("password", { name: "Listing box" });
    world.addStub("units.txt", units);
    world.addStub("systemctl", '#!/bin/sh\n[ "$1" = list-units ] && cat "$(dirname "$0")/units.txt"\n');
    world.addStub("journal.json", readFileSync(join(fixtures, "journalctl-json.txt"), "utf8"));
    world.addStub(
      "journalctl",
      '#!/bin/sh\ncase " $* " in\n  *" -o json "*) cat "$(dirname "$0")/journal.json" ;;\nesac\n',
    );
  });

  for (const colorScheme of ["dark", "light"]) {
    it(`says each tab is loading until its first reply, then counts what came (${colorScheme})`, async () => {
      const app = await t.open({ colorScheme });
      const { page } = app;
      const held = await holdCalls(app, ["get_processes", "get_logs", "get_services"]);

      await app.openTab(server, "Processes");
      await held.get("get_processes").asked;
      await page.getByText("Listing processes...", { exact: true }).waitFor();
      await page.getByRole("status").getByText("Loading processes...").waitFor();
      assert.equal(await page.getByText(/Showing \d+ of \d+ processes/).count(), 0);
      assert.equal(await page.getByText("No matching processes found.").count(), 0);
      await screenshot(page, `first-listing-processes-${colorScheme}`);
      held.get("get_processes").release();
      await page.getByText(/^Showing [1-9]\d* of [1-9]\d* processes$/).waitFor();

      await app.selectTab("Logs");
      await held.get("get_logs").asked;
      await page.getByRole("status").getByText("Loading log events...").waitFor();
      await page.getByText("Fetching the newest events from journald...").waitFor();
      assert.equal(await page.getByText("No log events recorded").count(), 0);
      assert.equal(await page.getByText(/Streaming the newest/).count(), 0);
      // No level counts either, before any entry has come.
      assert.deepEqual(await page.getByRole("group", { name: "Level" }).getByRole("button").allInnerTexts(), [
        "ALL",
        "CRIT",
        "ERROR",
        "WARN",
        "INFO",
        "DEBUG",
      ]);
      await screenshot(page, `first-listing-logs-${colorScheme}`);
      held.get("get_logs").release();
      await page.getByText(/^Streaming the newest [1-9]\d* events from journald$/).waitFor();

      await app.selectTab("Services");
      await held.get("get_services").asked;
      await page.getByText("(loading units...)", { exact: true }).waitFor();
      await page.getByText("Inspecting systemd service units...").waitFor();
      assert.equal(await page.getByText(/\d+ running, \d+ failed/).count(), 0);
      await screenshot(page, `first-listing-services-${colorScheme}`);
      held.get("get_services").release();
      const { running, exited, failed } = countUnits();
      assert.ok(exited > 0 && running > 0, "the recording has running and exited units");
      await page.getByText(`(${running} running, ${failed} failed)`, { exact: true }).waitFor();
      assert.equal(await page.getByText("(loading units...)").count(), 0);
      // The active filter still lists every active unit, the exited ones among them.
      await page.getByRole("group", { name: "Status filter" }).getByRole("button", { name: "Active", exact: true }).click();
      assert.equal(await page.locator("tbody tr").count(), running + exited);
      await page.getByRole("group", { name: "Status filter" }).getByRole("button", { name: "All" }).click();
      await screenshot(page, `services-counts-${colorScheme}`);
      assert.deepEqual(await app.finish(), []);
    });
  }
});
