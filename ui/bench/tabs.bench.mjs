// On-demand measurements of the server tools in Chromium against the real dispatcher and the
// loopback sshd (not part of the test suite):
//   - processes tab with 2,000 rows: one refresh applied, one keystroke of the search applied;
//   - logs tab with 5,000 entries and marking on: one reply applied.
// "Applied" runs from the moment the reply (or the key) reaches the page to the end of the first
// frame after React has changed the table, so parsing, rendering, layout and paint are inside.
// Run: npm run build && cmake --build ../build --target vc-ipc-bridge && node bench/tabs.bench.mjs
import { launchBrowser } from "../e2e/browser.mjs";
import { openServerTab } from "../e2e/serverTabs.mjs";
import { startWorld } from "../e2e/world.mjs";

const ROUNDS = 8;

// In the page: the time from a reply of `cmd` (or a key press) to the end of the frame that first
// shows a change under `selector`.
function installProbe() {
  const samples = [];
  let armed = null;
  const finishAfterFrame = (t0) => requestAnimationFrame(() => setTimeout(() => samples.push(performance.now() - t0)));
  const watch = (t0, selector) => {
    const target = document.querySelector(selector);
    if (!target) return;
    const seen = new MutationObserver(() => {
      seen.disconnect();
      finishAfterFrame(t0);
    });
    seen.observe(target, { subtree: true, childList: true, characterData: true });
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
  document.addEventListener("keydown", (e) => {
    if (window.__vc_keySelector) watch(e.timeStamp, window.__vc_keySelector);
  }, true);
  Object.defineProperty(window, "__vc_bench", {
    value: {
      armReply: (cmd, selector) => (armed = { cmd, selector }),
      samples: () => samples.splice(0),
    },
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)} (n=${xs.length})`;

async function collect(page, count) {
  const out = [];
  while (out.length < count) {
    out.push(...(await page.evaluate(() => window.__vc_bench.samples())));
    await new Promise((r) => setTimeout(r, 50));
  }
  return out;
}

const world = await startWorld();
const browser = await launchBrowser();
browser.context.on("page", (p) => p.on("crash", () => console.error("page crashed")));
try {
  const server = await world.addServer("password", { name: "Bench box" });
  // 2,000 processes whose numbers change on every listing, so that each refresh redraws rows.
  world.addStub(
    "ps",
    `#!/bin/sh\ncase "$2" in pid,ppid,user*)\n  echo "    PID    PPID USER     %CPU %MEM   RSS STAT  STARTED COMMAND"\n` +
      `  awk -v s=$$ 'BEGIN { srand(s); for (i = 1; i <= 2000; i++) printf "%7d %7d %-8s %4.1f %4.1f %5d S    10:00:00 /usr/bin/worker --id %d --queue q%d\\n", ` +
      `i + 100, 1, "app", rand() * 40, rand() * 10, 1000 + int(rand() * 90000), i, i % 17 }'\n  exit 0 ;;\nesac\nexec /usr/bin/ps "$@"\n`,
  );
  // 5,000 journal entries whose messages change on every read, so that each reply redraws rows.
  world.addStub(
    "journalctl",
    "#!/bin/sh\nawk -v s=$$ 'BEGIN { srand(s); t = int(rand() * 100000); for (i = 0; i < 5000; i++) " +
      "printf \"{\\\"__REALTIME_TIMESTAMP\\\":\\\"%.0f\\\",\\\"PRIORITY\\\":\\\"%d\\\",\\\"_SYSTEMD_UNIT\\\":\\\"svc%d.service\\\"," +
      "\\\"MESSAGE\\\":\\\"request %d token %d from 203.0.113.%d took %d ms; upstream error code %d\\\"}\\n\", " +
      "1797408000000000 + i * 1000, 3 + i % 4, i % 23, i, t, i % 250, i % 997, i % 7 }'\n",
  );

  const page = await browser.context.newPage();
  await page.addInitScript(installProbe);
  await openServerTab(page, world.origin, server, "Processes");
  await page.getByText(/Showing 2000 of 2000 processes/).waitFor();
  await page.getByRole("combobox", { name: "Refresh interval" }).selectOption("1000");
  const refresh = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    await page.evaluate(() => window.__vc_bench.armReply("get_processes", "tbody"));
    refresh.push(...(await collect(page, 1)));
  }
  await page.getByRole("button", { name: "Pause Live Polling" }).click();
  await page.evaluate(() => (window.__vc_keySelector = "tbody"));
  const search = page.getByRole("searchbox", { name: "Search processes" });
  const keys = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    await search.fill("");
    await page.evaluate(() => window.__vc_bench.samples());
    await search.press(String(i % 10));
    keys.push(...(await collect(page, 1)));
  }
  await page.evaluate(() => (window.__vc_keySelector = null));
  console.log(`processes, 2000 rows, one refresh applied: ${fmt(refresh)}`);
  console.log(`processes, 2000 rows, one search keystroke applied: ${fmt(keys)}`);

  await page.close();
  const logs = await browser.context.newPage();
  await logs.addInitScript(installProbe);
  await openServerTab(logs, world.origin, server, "Logs");
  await logs.getByText("Streaming 5000 events from journald").waitFor();
  // Marking on: a pattern that matches in every entry, in regex mode.
  await logs.getByRole("button", { name: "Toggle Regex Search" }).click();
  await logs.getByRole("textbox", { name: "Filter logs" }).fill("error");
  await logs.getByText("Streaming 5000 events from journald").waitFor();
  const reply = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    await logs.evaluate(() => window.__vc_bench.armReply("get_logs", '[role="log"]'));
    reply.push(...(await collect(logs, 1)));
  }
  console.log(`logs, 5000 entries, regex marking on, one reply applied: ${fmt(reply)}`);
} finally {
  await browser.close();
  await world.stop();
}
