// The monitoring tab on the page's held clock: every two seconds of page time one sample, the
// charts from the second one on, pausing and resuming, and the export. Against the real dispatcher
// and the loopback sshd for a few real samples; the window of 60 on the recording fake bridge,
// which answers the many ticks it needs without a login each.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { FAKE_METRICS, FAKE_SETTINGS, fakeServer, readDownload, screenshot, until, useSite, useWorld, worldSkipReason } from "./harness.mjs";

const CHARTS = ["CPU Utilization (%)", "Memory Utilization (%)", "System Load Average", "Network Throughput (MB/s)"];
const HEADER = "Timestamp,CPU_Percent,RAM_Used_MB,RAM_Total_MB,Net_RX_KBps,Net_TX_KBps,Load1,Load5,Load15";
const ROW = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z,\d+\.\d\d,\d+\.\d,\d+\.\d,0\.0,0\.0,[\d.e-]+,[\d.e-]+,[\d.e-]+$/;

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
  return { name: file.suggestedFilename(), text: await readDownload(file) };
}

// Opens the tab and steps its clock: each tick is two seconds of page time, which must bring
// exactly one more sample (up to the window of 60).
async function monitor(app, server) {
  const { page } = app;
  await app.openTab(server, "Monitoring");
  const settled = () => until(async () => (await app.calls.waiting("get_live_metrics")) === 0, "the metrics calls to answer");
  await settled();
  await until(async () => (await samplesShown(page)) === 1, "the first sample");
  const state = { expected: 1 };
  state.tick = async () => {
    await page.clock.runFor(2000);
    state.expected += 1;
    await until(async () => (await samplesShown(page)) === Math.min(state.expected, 60), `sample ${state.expected}`);
    await settled();
  };
  state.settled = settled;
  return state;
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

describe("monitoring tab on the real backend", { skip: worldSkipReason() }, () => {
  const t = useWorld();

  it("asks the server for its live figures once per two seconds, whoever on screen reads them", async () => {
    const server = await t.world.addServer("password", { name: "Shared box" });
    const app = await t.open();
    const { page } = app;
    await page.addInitScript(stampLiveCalls);
    // The tab, the detail view around it and the fleet's 8000 ms pass all read this server's
    // figures; ten seconds of page time take in at least one pass.
    await app.openTab(server, "Monitoring");
    await until(async () => (await app.calls.waiting("get_live_metrics")) === 0, "the entry's calls");
    const opened = await page.evaluate(() => Date.now());
    // Each period's call is awaited from its start to its answer: one that has not started yet
    // when the clock moves on would still be on its way at the next tick, which then makes none.
    for (let i = 0; i < 5; i += 1) {
      const sent = await app.calls.sent("get_live_metrics");
      await page.clock.runFor(2000);
      await until(
        async () =>
          (await app.calls.sent("get_live_metrics")) > sent && (await app.calls.waiting("get_live_metrics")) === 0,
        "the period's live call to answer",
      );
    }
    const stamps = await page.evaluate(() => window.__vc_live_calls.slice());
    assert.ok(stamps.every((s) => s.serverId === server.id));
    for (let i = 1; i < stamps.length; i += 1) {
      assert.ok(stamps[i].at - stamps[i - 1].at >= 2000, `calls at ${stamps.map((s) => s.at - opened).join(", ")} ms`);
    }
    // And the figures keep coming: one call for every period the tab was open.
    assert.equal(stamps.filter((s) => s.at > opened).length, 5);
    assert.deepEqual(await app.finish(), []);
  });

  it("charts from the second sample on, pauses and resumes, and exports what it shows", async () => {
    const server = await t.world.addServer("password", { name: "Monitor box" });
    const app = await t.open();
    const { page } = app;
    const ticks = await monitor(app, server);

    // The first sample: stat cards, and every chart still waits for a second point.
    assert.equal(await page.getByText("Collecting real-time metrics...").count(), 4);
    await screenshot(page, "monitoring-first-sample");

    await ticks.tick();
    assert.equal(await page.getByText("Collecting real-time metrics...").count(), 0);
    for (const title of CHARTS) {
      assert.equal(await page.getByRole("region", { name: title }).locator("path[data-line]").count() > 0, true, title);
    }

    // Pausing fetches once more, then nothing comes while paused; resuming fetches at once.
    while (ticks.expected < 4) await ticks.tick();
    await page.getByRole("button", { name: "Pause", exact: true }).click();
    ticks.expected += 1;
    await until(async () => (await samplesShown(page)) === ticks.expected, "the pause's own sample");
    await page.getByRole("button", { name: "Resume Live" }).waitFor();
    await page.clock.runFor(6000);
    await ticks.settled();
    assert.equal(await samplesShown(page), ticks.expected);
    await page.getByRole("button", { name: "Resume Live" }).click();
    ticks.expected += 1;
    await until(async () => (await samplesShown(page)) === ticks.expected, "the resume's own sample");
    await ticks.tick();

    // The export holds every sample shown, one real row each.
    const csv = await exportCsv(page);
    assert.equal(csv.name, "metrics_Monitor box_15m.csv");
    const lines = csv.text.split("\n");
    assert.equal(lines[0], HEADER);
    assert.equal(lines.length, ticks.expected + 1, "header and a line per sample, no line feed at the end");
    for (const line of lines.slice(1)) assert.match(line, ROW);

    // The crosshair and its readout over the CPU chart.
    const chart = page.getByRole("region", { name: "CPU Utilization (%)" });
    const box = await chart.getByRole("img").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await chart.locator("[data-chart-readout]").getByText(/^\d+%$/).waitFor();
    await screenshot(page, "monitoring-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await screenshot(page, "monitoring-light");
    assert.deepEqual(await app.finish(), []);
  });
});

describe("monitoring tab's window of samples", () => {
  const t = useSite();
  const server = fakeServer({ id: "mon-1", name: "Monitor box", host: "10.0.0.7", username: "ops" });
  const replies = {
    get_app_settings: { resolve: FAKE_SETTINGS },
    get_servers: { resolve: [server] },
    has_secret: { resolve: true },
    get_system_info: {
      resolve: {
        hostname: "mon01",
        os_name: "Debian GNU/Linux 12 (bookworm)",
        os_version: "12",
        kernel: "6.1.0-18-amd64",
        arch: "x86_64",
        uptime_seconds: 3600,
        cpu_model: "Virtual CPU",
        cpu_cores: 4,
        ram_total_bytes: FAKE_METRICS.ram_total_bytes,
        disk_total_bytes: FAKE_METRICS.disk_total_bytes,
        disk_used_bytes: FAKE_METRICS.disk_used_bytes,
        primary_ip: "10.0.0.7",
      },
    },
    // Each answer carries the page clock's time, as a fresh sample does.
    get_live_metrics: { resolve: FAKE_METRICS, stamp: "timestamp" },
  };

  it("keeps the newest 60 of more samples, and exports exactly those", async () => {
    const app = await t.open({ replies });
    const { page } = app;
    const ticks = await monitor(app, server);
    // The page time at the end of each tick: the tab's sample of a tick is stamped within it.
    const ends = [];
    while (ticks.expected < 62) {
      await ticks.tick();
      ends.push(await page.evaluate(() => Date.now()));
    }
    assert.equal(await samplesShown(page), 60);

    const csv = await exportCsv(page);
    assert.equal(csv.name, "metrics_Monitor box_15m.csv");
    const lines = csv.text.split("\n");
    assert.equal(lines[0], HEADER);
    assert.equal(lines.length, 61, "header and 60 data lines, no line feed at the end");
    for (const line of lines.slice(1)) assert.match(line, ROW);
    // Samples 3 to 62: one from each of the last 60 ticks, oldest first.
    const stamps = lines.slice(1).map((l) => Date.parse(l.split(",")[0]));
    const windows = ends.slice(-61);
    for (let i = 0; i < 60; i += 1) {
      assert.ok(stamps[i] > windows[i] && stamps[i] <= windows[i + 1], `row ${i + 1} is from tick ${i + 3}`);
    }

    // The range changes only the file name.
    await page.getByRole("button", { name: "7d" }).click();
    const week = await exportCsv(page);
    assert.equal(week.name, "metrics_Monitor box_7d.csv");
    assert.equal(week.text, csv.text);
    assert.deepEqual(await app.finish(), []);
  });
});
