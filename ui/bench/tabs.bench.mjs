// On-demand measurements of the server tools in Chromium against the real dispatcher and the
// loopback sshd (not part of the test suite), for each build of the page (variants.mjs), round by
// round in turn:
//   - processes tab with 2,000 rows whose figures change on every listing: the first listing from
//     reply to painted, one refresh applied, one search keystroke applied, and the frames while the
//     signal dialog is open and the list refreshes every second underneath;
//   - logs tab with a 5,000-entry journal whose window moves by one entry on every read: the first
//     reply to painted, and one tail tick applied;
//   - a directory of 5,000 files;
//   - in each of the three, 40 scroll steps of 120 px, one a frame (scrolling.mjs).
// "Applied" runs from the moment the reply (or the key) reaches the page to the end of the first
// frame after React has changed the list, so parsing, rendering, layout and paint are inside.
// Run: npm run build && cmake --build ../build --target vc-ipc-bridge vc-test-sshd &&
//      VC_BENCH_BEFORE=/path/to/old/ui/dist node bench/tabs.bench.mjs [rounds]
// Every wait has a time limit and fails with what it waited for; what the run started ends with it
// (lifetime.mjs).
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { benchBrowser, benchWorld, onCleanup, runBench, smoke, within } from "./lifetime.mjs";
import { openServerTab, TABLE_BODY, TABLE_BOX, TABLE_ROWS } from "./pages.mjs";
import { addScroll, scrollSteps } from "./scrolling.mjs";
import { load, makeTable, pageOf, variants } from "./variants.mjs";

const ROUNDS = Number(process.argv[2] ?? (smoke ? 1 : 5));

// Far above what a step takes on a loaded machine: only so that a broken step ends the run.
const STEP_MS = 120_000;

// In the page: the time from a reply of `cmd` (or a key press) to the end of the frame that first
// shows a change under `selector`. `first` arms the page's first reply of that command.
function installProbe(first) {
  const samples = [];
  let armed = first ?? null;
  let keyArmed = null;
  const finishAfterFrame = (t0) => requestAnimationFrame(() => setTimeout(() => samples.push(performance.now() - t0)));
  const watch = (t0, selector) => {
    const target = document.querySelector(selector);
    if (!target) return;
    const seen = new MutationObserver(() => {
      seen.disconnect();
      finishAfterFrame(t0);
    });
    seen.observe(target, { subtree: true, childList: true, characterData: true, attributes: true });
  };
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const pending = realFetch(input, init);
    if (armed && init && typeof init.body === "string" && init.body.includes(`"cmd":"${armed.cmd}"`)) {
      const { selector } = armed;
      armed = null;
      pending.then(() => watch(performance.now(), selector));
    }
    return pending;
  };
  document.addEventListener(
    "keydown",
    (e) => {
      // One key a time: clearing the box with fill() presses Delete, which changes nothing when the
      // box is already empty and would otherwise count until the next key's rows are drawn.
      if (!keyArmed) return;
      watch(e.timeStamp, keyArmed);
      keyArmed = null;
    },
    true,
  );
  // Frame lengths while `frames(ms)` runs: the time between animation frames.
  const frames = (ms) =>
    new Promise((resolve) => {
      const deltas = [];
      const t0 = performance.now();
      let last = t0;
      const tick = (now) => {
        deltas.push(now - last);
        last = now;
        if (now - t0 < ms) requestAnimationFrame(tick);
        else resolve(deltas);
      };
      requestAnimationFrame(tick);
    });
  Object.defineProperty(window, "__vc_bench", {
    value: {
      armReply: (cmd, selector) => (armed = { cmd, selector }),
      armKey: (selector) => (keyArmed = selector),
      samples: () => samples.splice(0),
      frames,
      // Resolves once two frames have been drawn: whatever changed before has been painted.
      settled: () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve)))),
      count: (selector) => document.querySelectorAll(selector).length,
    },
  });
}

// The next `count` samples of the page (later ones, of changes that came after, are dropped).
function collect(page, count, what) {
  const samples = (async () => {
    const out = [];
    while (out.length < count) {
      out.push(...(await page.evaluate(() => window.__vc_bench.samples())));
      await new Promise((r) => setTimeout(r, 50));
    }
    return out.slice(0, count);
  })();
  return within(STEP_MS, what, samples);
}

await runBench(async () => {
  const world = await benchWorld();
  const browser = await benchBrowser();
  const shared = mkdtempSync(join(tmpdir(), "vc-bench-logs-"));
  onCleanup(() => rmSync(shared, { recursive: true, force: true }));
  chmodSync(shared, 0o777);
  const table = makeTable();
  // A directory of 5,000 files, readable by every account.
  const big = mkdtempSync(join(tmpdir(), "vc-bench-dir-"));
  onCleanup(() => rmSync(big, { recursive: true, force: true }));
  chmodSync(big, 0o755);
  for (let i = 0; i < 5000; i += 1) writeFileSync(join(big, `file-${String(i).padStart(5, "0")}.txt`), "x");
  console.log(`load average at the start: ${load()}`);
  const server = await world.addServer("password", { name: "Bench box" });
  // 2,000 processes whose numbers change on every listing, so that each refresh redraws rows.
  world.addStub(
    "ps",
    `#!/bin/sh\ncase "$2" in pid,ppid,user*)\n  echo "    PID    PPID USER     %CPU %MEM   RSS STAT  STARTED COMMAND"\n` +
      `  awk -v s=$$ 'BEGIN { srand(s); for (i = 1; i <= 2000; i++) printf "%7d %7d %-8s %4.1f %4.1f %5d S    10:00:00 /usr/bin/worker --id %d --queue q%d\\n", ` +
      `i + 100, 1, "app", rand() * 40, rand() * 10, 1000 + int(rand() * 90000), i, i % 17 }'\n  exit 0 ;;\nesac\nexec /usr/bin/ps "$@"\n`,
  );
  // A journal of 5,000 entries; each read starts one entry later, as a tail that gained one line.
  world.addStub(
    "journalctl",
    `#!/bin/sh\nn=$(cat ${shared}/n 2>/dev/null || echo 0)\necho $((n + 1)) > ${shared}/n\n` +
      "awk -v n=$n 'BEGIN { for (i = n; i < n + 5000; i++) " +
      "printf \"{\\\"__REALTIME_TIMESTAMP\\\":\\\"%.0f\\\",\\\"PRIORITY\\\":\\\"%d\\\",\\\"_SYSTEMD_UNIT\\\":\\\"svc%d.service\\\"," +
      "\\\"MESSAGE\\\":\\\"request %d from 203.0.113.%d took %d ms; upstream error code %d\\\"}\\n\", " +
      "1797408000000000 + i * 1000, 3 + i % 4, i % 23, i, i % 250, i % 997, i % 7 }'\n",
  );

  for (let round = 0; round < ROUNDS; round += 1) {
    for (const variant of variants) {
      const page = await pageOf(browser, variant, [installProbe, { cmd: "get_processes", selector: TABLE_BODY }]);
      await openServerTab(page, world.origin, server, "Processes");
      await page.getByText(/Showing 2000 of 2000 processes/).waitFor({ timeout: STEP_MS });
      table.add("processes: first listing, reply to painted", variant, await collect(page, 1, "the first process listing painted"));
      table.add("processes: elements under the table", variant, await page.evaluate((body) => window.__vc_bench.count(`${body} *`), TABLE_BODY));
      table.add("processes: row elements", variant, await page.evaluate((rows) => window.__vc_bench.count(rows), TABLE_ROWS));
      await page.getByRole("combobox", { name: "Refresh interval" }).selectOption("1000");
      for (let i = 0; i < 2; i += 1) {
        await page.evaluate((body) => window.__vc_bench.armReply("get_processes", body), TABLE_BODY);
        table.add("processes: refresh with changing figures", variant, await collect(page, 1, "a process refresh painted"));
      }
      // The signal dialog over the table while it refreshes every second.
      await page.locator(TABLE_ROWS).first().getByRole("button", { name: "Stop" }).click();
      await page.getByRole("dialog").getByRole("heading", { name: "Terminate Process" }).waitFor();
      const deltas = await within(STEP_MS, "the frames under the signal dialog", page.evaluate(() => window.__vc_bench.frames(4000)));
      const sorted = [...deltas].sort((a, b) => a - b);
      table.add("processes, dialog open: median frame", variant, sorted[Math.floor(sorted.length / 2)]);
      table.add("processes, dialog open: longest frame", variant, sorted[sorted.length - 1]);
      await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
      await page.getByRole("button", { name: "Pause Live Polling" }).click();
      const search = page.getByRole("searchbox", { name: "Search processes" });
      for (let i = 0; i < 2; i += 1) {
        await search.fill("");
        await page.getByText(/Showing 2000 of 2000 processes/).waitFor();
        // The text is there before its frame is drawn: a key pressed now would wait for that frame
        // and count it as its own.
        await page.evaluate(() => window.__vc_bench.settled());
        await page.evaluate(() => window.__vc_bench.samples());
        await page.evaluate((body) => window.__vc_bench.armKey(body), TABLE_BODY);
        await search.press(String((round * 2 + i) % 10));
        table.add("processes: one search keystroke", variant, await collect(page, 1, "the process search applied"));
        await page.evaluate(() => window.__vc_bench.samples());
        // Backspace: back to all 2,000 rows.
        await page.evaluate((body) => window.__vc_bench.armKey(body), TABLE_BODY);
        await search.press("Backspace");
        table.add("processes: Backspace back to all rows", variant, await collect(page, 1, "all processes back after Backspace"));
      }
      await page.evaluate(() => window.__vc_bench.settled());
      addScroll(table, "processes: scrolling", variant, await within(STEP_MS, "the process table scrolled", scrollSteps(page, TABLE_BOX)));
      await page.close();

      const logs = await pageOf(browser, variant, [installProbe, { cmd: "get_logs", selector: '[role="log"]' }]);
      await openServerTab(logs, world.origin, server, "Logs");
      await logs.getByText("Streaming the newest 5000 events from journald").waitFor({ timeout: STEP_MS });
      table.add("logs: first reply to painted", variant, await collect(logs, 1, "the first journal read painted"));
      table.add("logs: elements in the pane", variant, await logs.evaluate(() => window.__vc_bench.count('[role="log"] *')));
      for (let i = 0; i < 2; i += 1) {
        await logs.evaluate(() => window.__vc_bench.armReply("get_logs", '[role="log"]'));
        table.add("logs: one tail tick (window moves by one entry)", variant, await collect(logs, 1, "a journal tail tick painted"));
      }
      // Live tail off, so no reply moves the pane meanwhile.
      await logs.getByTitle("Pause Live Tail").click();
      await logs.evaluate(() => window.__vc_bench.settled());
      addScroll(table, "logs: scrolling", variant, await within(STEP_MS, "the log pane scrolled", scrollSteps(logs, '[role="log"]')));
      await logs.close();

      const files = await pageOf(browser, variant);
      await openServerTab(files, world.origin, server, "Files");
      const path = files.getByLabel("Path", { exact: true });
      await path.fill(big);
      await path.press("Enter");
      await files.locator('[title="file-00000.txt"]').waitFor({ timeout: STEP_MS });
      await files.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      addScroll(table, "files: scrolling", variant, await within(STEP_MS, "the file table scrolled", scrollSteps(files, TABLE_BOX)));
      await files.close();
      console.log(`round ${round + 1}/${ROUNDS} ${variant.name} done, load ${load()}`);
    }
  }
  table.print("Server tools, 2,000 processes, a 5,000-entry journal and 5,000 files (ms unless counted)");
});
