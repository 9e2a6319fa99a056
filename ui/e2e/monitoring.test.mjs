// The monitoring tab against the real dispatcher and the loopback sshd, on the page's own clock:
// every two seconds of page time one real sample, the charts from the second one on, and the
// export of the newest 60.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, afterEach, before, describe, it } from "node:test";
import { launchBrowser, watchPage } from "./browser.mjs";
import { openServerTab, pause, screenshot, until, watchCalls } from "./serverTabs.mjs";
import { startWorld, worldSkipReason } from "./world.mjs";

const skip = worldSkipReason();

const CHARTS = ["CPU Utilization (%)", "Memory Utilization (%)", "System Load Average", "Network Throughput (MB/s)"];
const HEADER = "Timestamp,CPU_Percent,RAM_Used_MB,RAM_Total_MB,Net_RX_KBps,Net_TX_KBps,Load1,Load5,Load15";
const ROW = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z,\d+\.\d\d,\d+\.\d,\d+\.\d,0\.0,0\.0,[\d.e-]+,[\d.e-]+,[\d.e-]+$/;

describe("monitoring tab", { skip }, () => {
  let world;
  let browser;
  let server;
  const pages = [];

  before(async () => {
    world = await startWorld();
    browser = await launchBrowser();
    server = await world.addServer("password", { name: "Monitor box" });
  });

  afterEach(async () => {
    for (const page of pages.splice(0)) await page.close().catch(() => undefined);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  // Samples on screen: the points of the CPU line, or 1 while only the stat cards show.
  async function samplesShown(page) {
    const line = page.getByRole("region", { name: "CPU Utilization (%)" }).locator("path[data-line]");
    if ((await line.count()) === 1) return ((await line.getAttribute("d")) ?? "").split(" L ").length;
    return (await page.getByText("Disk Used", { exact: true }).count()) === 1 ? 1 : 0;
  }

  async function exportCsv(page) {
    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: "Export CSV" }).click();
    const file = await download;
    return { name: file.suggestedFilename(), text: readFileSync(await file.path(), "utf8") };
  }

  // Every live-metrics call the page sends, stamped with the page's own time.
  function stampLiveCalls() {
    const stamps = [];
    const realFetch = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const body = init && typeof init.body === "string" ? init.body : "";
      if (body.includes('"cmd":"get_live_metrics"')) stamps.push({ at: Date.now(), serverId: JSON.parse(body).args.serverId });
      return realFetch(input, init);
    };
    Object.defineProperty(window, "__vc_live_calls", { value: stamps });
  }

  it("asks the server for its live figures once per two seconds, whoever on screen reads them", async () => {
    const page = await browser.context.newPage();
    pages.push(page);
    const watch = await watchPage(page, world.origin);
    const calls = watchCalls(page);
    await page.addInitScript(stampLiveCalls);
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    // The tab, the detail view around it and the fleet's 8000 ms pass all read this server's
    // figures; ten seconds of page time take in at least one pass.
    await openServerTab(page, world.origin, server, "Monitoring", { heldClock: true });
    const opened = await page.evaluate(() => Date.now());
    for (let i = 0; i < 5; i += 1) {
      await page.clock.runFor(2000);
      await pause(50);
      await until(() => calls.waiting("get_live_metrics") === 0, "the live call to answer");
    }
    const stamps = await page.evaluate(() => window.__vc_live_calls.slice());
    assert.ok(stamps.every((s) => s.serverId === server.id));
    for (let i = 1; i < stamps.length; i += 1) {
      assert.ok(stamps[i].at - stamps[i - 1].at >= 2000, `calls at ${stamps.map((s) => s.at - opened).join(", ")} ms`);
    }
    // And the figures keep coming: one sample for every period the tab was open.
    assert.equal(stamps.filter((s) => s.at > opened).length, 5);
    assert.deepEqual(await watch.finish(), []);
  });

  it("charts from the second sample on and exports exactly the newest 60 of more", async () => {
    const page = await browser.context.newPage();
    pages.push(page);
    await page.emulateMedia({ colorScheme: "dark" });
    const watch = await watchPage(page, world.origin);
    const calls = watchCalls(page);
    // The page's time moves only when the test moves it.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await openServerTab(page, world.origin, server, "Monitoring", { heldClock: true });
    const settled = () => until(() => calls.waiting("get_live_metrics") === 0, "the metrics calls to answer");
    await settled();

    // The first sample: stat cards, and every chart still waits for a second point.
    await until(async () => (await samplesShown(page)) === 1, "the first sample");
    assert.equal(await page.getByText("Collecting real-time metrics...").count(), 4);
    await screenshot(page, "monitoring-first-sample");

    // Each tick of two seconds brings exactly one more sample, up to the window of 60.
    let expected = 1;
    const tick = async () => {
      await page.clock.runFor(2000);
      expected += 1;
      await until(async () => (await samplesShown(page)) === Math.min(expected, 60), `sample ${expected}`);
      await settled();
    };
    await tick();
    assert.equal(await page.getByText("Collecting real-time metrics...").count(), 0);
    for (const title of CHARTS) {
      assert.equal(await page.getByRole("region", { name: title }).locator("path[data-line]").count() > 0, true, title);
    }

    // Pausing fetches once more, then nothing comes while paused; resuming fetches at once.
    while (expected < 10) await tick();
    await page.getByRole("button", { name: "Pause", exact: true }).click();
    expected += 1;
    await until(async () => (await samplesShown(page)) === expected, "the pause's own sample");
    await page.getByRole("button", { name: "Resume Live" }).waitFor();
    await page.clock.runFor(6000);
    await settled();
    assert.equal(await samplesShown(page), expected);
    await page.getByRole("button", { name: "Resume Live" }).click();
    expected += 1;
    await until(async () => (await samplesShown(page)) === expected, "the resume's own sample");

    while (expected < 62) await tick();
    assert.equal(await samplesShown(page), 60);

    const csv = await exportCsv(page);
    assert.equal(csv.name, "metrics_Monitor box_15m.csv");
    const lines = csv.text.split("\n");
    assert.equal(lines[0], HEADER);
    assert.equal(lines.length, 61, "header and 60 data lines, no line feed at the end");
    for (const line of lines.slice(1)) assert.match(line, ROW);

    // The range changes only the file name.
    await page.getByRole("button", { name: "7d" }).click();
    const week = await exportCsv(page);
    assert.equal(week.name, "metrics_Monitor box_7d.csv");
    assert.equal(week.text, csv.text);

    // The crosshair and its readout over the CPU chart.
    const chart = page.getByRole("region", { name: "CPU Utilization (%)" });
    const box = await chart.getByRole("img").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await chart.locator("[data-chart-readout]").getByText(/^\d+%$/).waitFor();
    await screenshot(page, "monitoring-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await screenshot(page, "monitoring-light");
    assert.deepEqual(await watch.finish(), []);
  });
});
