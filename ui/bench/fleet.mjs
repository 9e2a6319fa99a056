// On demand, not a test: `node bench/fleet.mjs [servers] [runs]` after `npm run build` and the C++
// build. With N saved servers (default 200) on the real dispatcher behind vc-ipc-bridge, measures
// in headless Chromium (1) the time from the get_servers reply reaching the page to the first
// frame painted with all N fleet cards, over several page loads, and (2) one palette keystroke:
// from the key's keydown to the frame painted with the filtered list.
import { launchBrowser } from "../e2e/browser.mjs";
import { startIpcBridge } from "../e2e/ipcBridge.mjs";

const count = Number(process.argv[2] ?? 200);
const runs = Number(process.argv[3] ?? 10);

function median(values) {
  const s = values.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// Runs before the page's scripts: notes when the get_servers answer arrives and when a frame has
// been painted with `want` cards (two animation frames after the DOM has them).
function recordFleet(want) {
  const realFetch = window.fetch.bind(window);
  window.__vc_fleet = {};
  window.fetch = (input, init) => {
    const pending = realFetch(input, init);
    if (init && typeof init.body === "string" && init.body.includes('"get_servers"')) {
      pending.then(() => (window.__vc_fleet.reply = performance.now()));
    }
    return pending;
  };
  new MutationObserver((_, observer) => {
    if (document.querySelectorAll("main article").length < want) return;
    observer.disconnect();
    window.__vc_fleet.committed = performance.now();
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        window.__vc_fleet.painted = performance.now();
      }),
    );
  }).observe(document, { subtree: true, childList: true });
}

const bridge = await startIpcBridge();
const browser = await launchBrowser();
try {
  const invoke = async (cmd, args) => {
    const res = await fetch(`${bridge.origin}/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args }),
    });
    const answer = await res.json();
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  };
  for (let i = 0; i < count; i += 1) {
    await invoke("save_server", {
      server: {
        id: `bench-${i}`,
        name: `node-${String(i).padStart(3, "0")} ${i % 3 === 0 ? "web" : i % 3 === 1 ? "db" : "cache"}`,
        // Loopback, a port nothing serves: the refresh pass runs, and fails at once.
        host: `127.0.0.1`,
        port: 1,
        username: "ops",
        auth_type: "password",
        key_path: null,
        group_name: null,
        color_tag: null,
        pinned: i % 10 === 0,
        os_type: null,
        created_at: "2026-01-01T00:00:00Z",
        last_accessed_at: null,
      },
    });
  }

  const render = [];
  const commit = [];
  for (let r = 0; r < runs; r += 1) {
    const page = await browser.context.newPage();
    await page.addInitScript(recordFleet, count);
    await page.goto(`${bridge.origin}/`);
    await page.waitForFunction(() => window.__vc_fleet.painted !== undefined);
    const t = await page.evaluate(() => window.__vc_fleet);
    render.push(t.painted - t.reply);
    commit.push(t.committed - t.reply);
    if (r < runs - 1) await page.close();
    else {
      // The last page stays for the palette.
      await page.getByRole("status", { name: "Application loading" }).waitFor({ state: "detached" });
      await page.keyboard.press("Control+k");
      const input = page.getByPlaceholder("Type a command or search servers...");
      await input.waitFor();
      await page.evaluate(() => {
        const field = document.querySelector('input[placeholder="Type a command or search servers..."]');
        window.__vc_keys = [];
        field.addEventListener(
          "keydown",
          () => {
            const t0 = performance.now();
            requestAnimationFrame(() => requestAnimationFrame(() => window.__vc_keys.push(performance.now() - t0)));
          },
          true,
        );
      });
      // Alternating a narrowing and a widening keystroke: "node-1" then back to "node-".
      await input.fill("node-");
      for (let k = 0; k < 20; k += 1) {
        await page.keyboard.press(k % 2 === 0 ? "1" : "Backspace");
        await page.waitForFunction((n) => window.__vc_keys.length === n, k + 1);
      }
      const keys = await page.evaluate(() => window.__vc_keys);
      console.log(
        JSON.stringify({
          servers: count,
          runs,
          reply_to_cards_in_dom_ms: { median: median(commit), min: Math.min(...commit), max: Math.max(...commit) },
          reply_to_painted_dashboard_ms: { median: median(render), min: Math.min(...render), max: Math.max(...render) },
          palette_keystroke_to_painted_ms: { median: median(keys), min: Math.min(...keys), max: Math.max(...keys) },
        }),
      );
      await page.close();
    }
  }
} finally {
  await browser.close();
  await bridge.stop();
}
