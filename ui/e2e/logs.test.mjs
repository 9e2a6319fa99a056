// The logs tab against the real dispatcher and the loopback sshd, with a `journalctl` stand-in on
// the remote PATH that prints a recorded journal plus a few lines of our own.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { readDownload, screenshot, until, useWorld, worldSkipReason } from "./harness.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "fixtures", "remote");

const LONG = `probe (a+)+$ ${"a".repeat(5000)}!`;
const entry = (micros, priority, unit, message) =>
  JSON.stringify({ __REALTIME_TIMESTAMP: String(micros), PRIORITY: String(priority), _SYSTEMD_UNIT: unit, MESSAGE: message });
const OWN_LINES = [
  entry(1797408010000000, 6, "probe.service", LONG),
  entry(1797408011000000, 4, "probe.service", "(a+)+$ tail aaaa"),
  entry(1797408012000000, 2, "kernel", "Out of memory: Killed process 4242 (java)"),
  entry(1797408013000000, 7, "cron.service", "debug tick"),
  entry(1797408014000000, 6, "web.service", "<b>not bold</b> <img src=x onerror=alert(1)>"),
];

describe("logs tab", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let server;
  let journal;

  before(async () => {
    server = await t.world.addServer("password", { name: "Logs box" });
    journal = [...readFileSync(join(fixtures, "journalctl-json.txt"), "utf8").trim().split("\n"), ...OWN_LINES];
    t.world.addStub("journal.json", `${journal.join("\n")}\n`);
    t.world.addStub(
      "journalctl",
      '#!/bin/sh\ncase " $* " in\n  *" -o json "*) cat "$(dirname "$0")/journal.json" ;;\n  *) ;;\nesac\n',
    );
  });

  async function openTab() {
    const app = await t.open();
    await app.openTab(server, "Logs");
    return app;
  }

  const pane = (page) => page.getByRole("log", { name: "Log events" });
  const badges = (page) => pane(page).locator(":scope > div > span:nth-child(2)").allInnerTexts();
  const marks = (page) => pane(page).locator("mark").allInnerTexts();
  // The count line, unfiltered or filtered: either way it says the entries are the newest 200.
  const footer = (page, count, filtered = false) =>
    page.getByText(
      filtered
        ? new RegExp(`^Streaming ${count} match(es)? in the newest 200 events from journald$`)
        : new RegExp(`^Streaming the newest ${count} events from journald$`),
    );
  const levelChip = (page, level) => page.getByRole("group", { name: "Level" }).getByRole("button", { name: new RegExp(`^${level}`) });

  it("filters by level and by text, marks the text and exports what is shown", async () => {
    const app = await openTab();
    const { page } = app;
    await footer(page, journal.length).waitFor();
    const errors = (await badges(page)).filter((b) => b === "ERROR").length;
    assert.ok(errors > 0);
    assert.equal(await levelChip(page, "ERROR").innerText().then((t) => t.replace(/\s+/g, "")), `ERROR(${errors})`);
    // Remote text stays text.
    await pane(page).getByText("<b>not bold</b> <img src=x onerror=alert(1)>").waitFor();
    assert.equal(await pane(page).locator("b, img").count(), 0);
    await screenshot(page, "logs-all");

    await levelChip(page, "ERROR").click();
    await footer(page, errors, true).waitFor();
    assert.deepEqual(await badges(page), Array(errors).fill("ERROR"));
    // The backend filtered: the other levels have nothing to count.
    assert.match((await levelChip(page, "INFO").innerText()).replace(/\s+/g, ""), /^INFO\(0\)$/);

    await levelChip(page, "ALL").click();
    await page.getByRole("textbox", { name: "Filter logs" }).fill("FAILED");
    const failed = journal.map((l) => JSON.parse(l)).filter((e) => e.MESSAGE.toLowerCase().includes("failed"));
    assert.ok(failed.length > 0);
    await footer(page, failed.length, true).waitFor();
    assert.equal((await marks(page)).length, failed.length);
    for (const m of await marks(page)) assert.equal(m.toLowerCase(), "failed");
    await screenshot(page, "logs-filtered");

    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: "Export to .txt" }).click();
    const file = await download;
    assert.match(file.suggestedFilename(), /^Logs box-journald-\d+\.txt$/);
    const lines = (await readDownload(file)).split("\n");
    assert.equal(lines.length, failed.length);
    for (const line of lines) assert.match(line, /^\[\d{4}-\d\d-\d\dT[\d:.]+Z\] \[[A-Z]+\] \[[^\]]+\] .*failed/i);

    await page.getByRole("textbox", { name: "Filter logs" }).fill("no such words anywhere");
    await page.getByText("No matching log events").waitFor();
    await page.getByText('No entries matched "no such words anywhere" in the newest 200 events of journald.').waitFor();
    await page.getByRole("button", { name: "Reset Filters" }).click();
    await footer(page, journal.length).waitFor();
    assert.deepEqual(await app.finish(), []);
  });

  it("marks with a pattern that backtracks badly without freezing the page", async () => {
    const app = await openTab();
    const { page } = app;
    await footer(page, journal.length).waitFor();
    const filter = page.getByRole("textbox", { name: "Filter logs" });
    // The backend matches the text literally, so both lines that hold it are listed.
    await filter.fill("(a+)+$");
    await footer(page, 2, true).waitFor();
    assert.deepEqual(await marks(page), ["(a+)+$", "(a+)+$"]);

    const regex = page.getByRole("button", { name: "Toggle Regex Search" });
    await regex.click();
    await until(async () => (await regex.getAttribute("aria-pressed")) === "true", "regex mode");
    // As a pattern it matches only the run of a's that ends a line; the long line ends in "!".
    await until(async () => JSON.stringify(await marks(page)) === '["aaaa"]', "the pattern's marks");
    await pane(page).getByText(LONG).waitFor();

    // The page still answers: a click toggles wrapping and the pane's text follows.
    const wrap = page.getByRole("button", { name: "Toggle Line Wrap" });
    await wrap.click();
    await until(async () => (await wrap.getAttribute("aria-pressed")) === "false", "wrap to switch off");
    await screenshot(page, "logs-regex");

    // A pattern that does not compile marks nothing and raises nothing.
    await filter.fill("(a+");
    await until(async () => (await marks(page)).length === 0, "no marks");
    assert.deepEqual(await app.finish(), []);
  });
});

// A journal longer than what the tab asks for: the stand-in honours `-n` as journalctl does.
describe("logs tab over a long journal", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let server;

  before(async () => {
    server = await t.world.addServer("password", { name: "Long journal" });
    const lines = Array.from({ length: 300 }, (_, n) => entry(1797408000000000 + n * 1000000, 6, "app.service", `request ${n} served`));
    t.world.addStub("journal.json", `${lines.join("\n")}\n`);
    t.world.addStub(
      "journalctl",
      '#!/bin/sh\nn=300\nwhile [ $# -gt 0 ]; do [ "$1" = -n ] && n=$2; shift; done\ntail -n "$n" "$(dirname "$0")/journal.json"\n',
    );
  });

  it("asks for the newest 200, says so, and names what an empty search looked through", async () => {
    const app = await t.open();
    const { page } = app;
    await app.openTab(server, "Logs");
    await page.getByText(/^Streaming the newest 200 events from journald$/).waitFor();
    const asked = (await app.calls.log()).filter((c) => c.cmd === "get_logs" && c.at === "start");
    assert.ok(asked.length > 0);
    for (const call of asked) assert.equal(call.args.limit, 200);

    // Entry 150 is among the newest 200; entry 50 is older and is not read at all.
    const filter = page.getByRole("textbox", { name: "Filter logs" });
    await filter.fill("request 150 served");
    await page.getByText(/^Streaming 1 match in the newest 200 events from journald$/).waitFor();
    await filter.fill("request 50 served");
    await page.getByText("No matching log events").waitFor();
    await page.getByText('No entries matched "request 50 served" in the newest 200 events of journald.').waitFor();
    assert.equal(await page.getByText("No log events recorded").count(), 0);
    await page.getByRole("group", { name: "Level" }).getByRole("button", { name: /^ERROR/ }).click();
    await page
      .getByText('No entries matched "request 50 served" at level ERROR in the newest 200 events of journald.')
      .waitFor();
    await screenshot(page, "logs-older-entry");
    assert.deepEqual(await app.finish(), []);
  });
});
