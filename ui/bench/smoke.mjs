// Runs every page and window bench once at its smallest size (VC_BENCH_SMOKE=1), a few side by
// side, so that a bench that stopped working is noticed by the test command (scripts/test.sh)
// instead of by the next person who needs its figures. A bench passes when it ends with status 0
// and has printed the lines its figures are on; how fast anything was is never looked at.
//
//   node bench/smoke.mjs [names...]      (default: all of them; names as in BENCHES)
//
// Each bench has a time limit; a stopped run ends the benches it started, and they end what
// they started (lifetime.mjs).
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { runBench, spawnGroup, within } from "./lifetime.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// Each bench with the lines that must come out of it (in any order); ^ and $ are a line's ends.
const BENCHES = {
  "terminal-throughput.mjs": [
    /^backend alone: [\d.]+ MiB\/s$/,
    /^xterm alone: +[\d.]+ MiB\/s/,
    /^chromium page: [\d.]+ MiB\/s = [\d.]+ of the backend, [\d.]+ of xterm alone$/,
    /^window xterm alone: [\d.]+ MiB\/s/,
    /^real window: +[\d.]+ MiB\/s = [\d.]+ of the backend, [\d.]+ of xterm alone there$/,
    /^real window, first cat after it opened: [\d.]+ MiB\/s = [\d.]+ of the backend$/,
    /^with yes flooding one pane of a split \(median of 1\):$/,
    /^with yes flooding one pane of a split in the real window \(median of 1\):$/,
    /^Ctrl\+C to the prompt drawn: \d+ ms[^]*\nCtrl\+C to the prompt drawn: \d+ ms/,
    /^key to its echo drawn in the other pane: \d+ ms[^]*\nkey to its echo drawn in the other pane: \d+ ms/,
  ],
  "window-fleet.mjs": [/^dark: 2 of 6 cards online/],
  "tabs.bench.mjs": [
    /^\| processes: first listing, reply to painted \| [\d.]+ /,
    /^\| processes: one search keystroke \| [\d.]+ /,
    /^\| logs: first reply to painted \| [\d.]+ /,
    /^\| logs: one tail tick \(window moves by one entry\) \| [\d.]+ /,
  ],
  "files.bench.mjs": [
    /^\| files, 5,000 entries: reply to painted list \| [\d.]+ /,
    /^10 MiB upload through the page: median \d+ ms; scp: median \d+ ms/,
  ],
  "fleet.mjs": [
    /^\| dashboard, 200 servers: get_servers answer to painted \| [\d.]+ /,
    /^\| palette, 200 servers: one keystroke to painted \| [\d.]+ /,
    /^\| import of 1000: alert to first frame \| [\d.]+ /,
  ],
  "live-calls.mjs": [/^get_live_metrics over 4 s of page time with the Monitoring tab open: \d+ calls$/],
  "start.mjs": [/^\| page start: navigation to the first card painted \(ms\) \| [\d.]+ /],
};
// Side by side, but not all at once: the test command runs other tests meanwhile.
const AT_ONCE = 3;
// Far above what any of them takes at this size on a loaded machine.
const LIMIT_MS = 240_000;

function runOne(name) {
  const started = performance.now();
  const child = spawnGroup(process.execPath, [join(here, name)], {
    cwd: join(here, ".."),
    env: { ...process.env, VC_BENCH_SMOKE: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  child.stdout.setEncoding("utf8").on("data", (d) => (out += d));
  child.stderr.setEncoding("utf8").on("data", (d) => (out += d));
  return within(LIMIT_MS, `${name} to finish`, child.ended)
    .then(({ code, signal }) => {
      const missing = BENCHES[name].filter((pattern) => !new RegExp(pattern.source, "m").test(out));
      const seconds = ((performance.now() - started) / 1000).toFixed(0);
      if (code === 0 && missing.length === 0) return { name, ok: true, out, seconds };
      const why = code !== 0 ? `ended with ${code ?? signal}` : `printed no line like ${missing.join(", ")}`;
      return { name, ok: false, out, seconds, why };
    })
    .catch(async (err) => {
      await child.stop();
      return { name, ok: false, out, why: err.message };
    });
}

await runBench(async () => {
  const asked = process.argv.slice(2);
  const unknown = asked.filter((n) => !(n in BENCHES));
  if (unknown.length) throw new Error(`no such bench: ${unknown.join(", ")} (known: ${Object.keys(BENCHES).join(", ")})`);
  const queue = asked.length ? asked : Object.keys(BENCHES);
  const results = [];
  const lanes = Array.from({ length: AT_ONCE }, async () => {
    while (queue.length) {
      const result = await runOne(queue.shift());
      results.push(result);
      console.log(`bench smoke: ${result.ok ? "ok  " : "FAIL"} ${result.name}${result.seconds ? ` (${result.seconds} s)` : ""}${result.ok ? "" : `: ${result.why}`}`);
      if (!result.ok) console.log(result.out.replace(/^/gm, `  ${result.name}| `));
    }
  });
  await Promise.all(lanes);
  const failed = results.filter((r) => !r.ok);
  if (failed.length) throw new Error(`${failed.length} of ${results.length} benches did not finish with their figures: ${failed.map((r) => r.name).join(", ")}`);
  console.log(`bench smoke: all ${results.length} benches finished with their figures`);
});
