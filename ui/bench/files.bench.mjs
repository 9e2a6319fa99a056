// On-demand figures of the files tab in Chromium against the real dispatcher and the loopback
// sshd (not part of the test suite):
//   - a directory of 5,000 entries, for each build of the page (variants.mjs) in turn: reply to
//     painted list, and one filter keystroke;
//   - upload of a 10 MiB file through the bridge's own page against scp of the same file, to the
//     same server in the same run.
// Run: npm run build && cmake --build ../build --target vc-ipc-bridge vc-test-sshd &&
//      VC_BENCH_BEFORE=/path/to/old/ui/dist node bench/files.bench.mjs [rounds]
// Each wait is bounded; what the run started ends with it (lifetime.mjs).
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { benchBrowser, benchWorld, onCleanup, runBench, smoke, within } from "./lifetime.mjs";
import { openServerTab, TABLE_ROWS } from "./pages.mjs";
import { load, makeTable, median, pageOf, variants } from "./variants.mjs";

const ROUNDS = Number(process.argv[2] ?? (smoke ? 1 : 5));
// Uploads through the page and with scp (VC_BENCH_SMOKE=1: one each).
const UPLOADS = smoke ? 1 : 3;
// Far above what a step takes on a loaded machine: only so that a broken step ends the run.
const STEP_MS = 120_000;

// Before the page's scripts (the bridge keeps the fetch it finds): __vc_listing() resolves with
// the time from the next list_directory reply to the frame that shows the big directory's rows,
// __vc_typed() with the time from the next keydown to the frame that shows the filtered list.
function installProbe() {
  let waiting = null;
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const pending = realFetch(input, init);
    if (waiting && init && typeof init.body === "string" && init.body.includes('"cmd":"list_directory"')) {
      const resolve = waiting;
      waiting = null;
      pending.then(() => {
        const t0 = performance.now();
        const poll = () =>
          document.querySelector('[title="file-00000.txt"]')
            ? requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0)))
            : requestAnimationFrame(poll);
        poll();
      });
    }
    return pending;
  };
  Object.defineProperty(window, "__vc_listing", { value: () => new Promise((resolve) => (waiting = resolve)) });
  // The next key: from its keydown to the frame that no longer shows the directory's first file.
  let typing = null;
  document.addEventListener(
    "keydown",
    (e) => {
      if (!typing) return;
      const resolve = typing;
      typing = null;
      const t0 = e.timeStamp;
      const poll = () =>
        !document.querySelector('[title="file-00000.txt"]')
          ? requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0)))
          : requestAnimationFrame(poll);
      requestAnimationFrame(poll);
    },
    true,
  );
  // Gives up after 10 s (NaN), so a build whose page never shows the change does not hang the run.
  Object.defineProperty(window, "__vc_typed", {
    value: () =>
      new Promise((resolve) => {
        typing = resolve;
        setTimeout(() => resolve(Number.NaN), 10_000);
      }),
  });
}

await runBench(async () => {
  const world = await benchWorld();
  const browser = await benchBrowser();
  const server = await world.addServer("key", { name: "Bench box" });
  const owner = world.sshd.users.key.username;
  const big = mkdtempSync(join(tmpdir(), "vc-bench-dir-"));
  const uploads = mkdtempSync(join(tmpdir(), "vc-bench-up-"));
  const local = mkdtempSync(join(tmpdir(), "vc-bench-src-"));
  for (const d of [big, uploads, local]) onCleanup(() => rmSync(d, { recursive: true, force: true }));
  for (let i = 0; i < 5000; i += 1) writeFileSync(join(big, `file-${String(i).padStart(5, "0")}.txt`), "x");
  chmodSync(uploads, 0o777);
  execFileSync("chown", ["-R", `${owner}:${owner}`, big, uploads]);
  const tenMiB = join(local, "ten.bin");
  writeFileSync(tenMiB, randomBytes(10 * 1024 * 1024));

  const table = makeTable();
  console.log(`load average at the start: ${load()}`);
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const variant of variants) {
      const page = await pageOf(browser, variant, [installProbe]);
      // The home listing first, so that the reply measured is the big one. (What the home holds
      // depends on the sshd's stand-in, so its reply is waited for rather than a name in it.)
      const home = page.waitForResponse((r) => r.url().endsWith("/invoke") && (r.request().postData() ?? "").includes('"cmd":"list_directory"'));
      await openServerTab(page, world.origin, server, "Files");
      const path = page.getByLabel("Path", { exact: true });
      await home;
      // From the list_directory reply reaching the page to the frame that shows its first rows.
      const armed = page.evaluate(() => window.__vc_listing());
      await path.fill(big);
      await path.press("Enter");
      table.add("files, 5,000 entries: reply to painted list", variant, await within(STEP_MS, "the 5,000 entries painted", armed));
      table.add("files, 5,000 entries: row elements", variant, await page.locator(TABLE_ROWS).count());

      const filter = page.getByLabel("Filter files");
      await filter.focus();
      // Armed in the page before the key is sent: a call still on its way would miss the keydown.
      await page.evaluate(() => {
        window.__vc_typing = window.__vc_typed();
      });
      // "9" keeps the 500 names with a 9 in their number: the list really changes.
      await page.keyboard.type("9");
      const keystroke = await page.evaluate(() => window.__vc_typing);
      if (!Number.isNaN(keystroke)) table.add("files, 5,000 entries: one filter keystroke", variant, keystroke);
      console.log(`round ${round + 1}/${ROUNDS} ${variant.name} done, load ${load()}`);
      await filter.fill("");
      await page.close();
    }
  }
  table.print("Files tab (ms unless counted)");

  // The upload on the bridge's own page, with no routes: a routed page has every request held
  // for Playwright to look at, and the upload's 14 MB request would cross its connection twice.
  const page = await browser.context.newPage();
  await openServerTab(page, world.origin, server, "Files");
  const path = page.getByLabel("Path", { exact: true });
  await path.fill(uploads);
  await path.press("Enter");
  await page.getByText("Empty folder").waitFor();
  const ssh = world.sshd;
  const page_ms = [];
  const scp_ms = [];
  for (let round = 0; round < UPLOADS; round += 1) {
    // A new name each round: an upload over an existing name would ask first.
    const name = `ten-${round}.bin`;
    // Picked by its path, as a user's file is: given as a buffer, Playwright would first carry the
    // 10 MiB into the browser over its own connection, and the figure would hold that too.
    const file = join(local, name);
    copyFileSync(tenMiB, file);
    let t0 = performance.now();
    await page.getByTestId("upload-picker").setInputFiles(file);
    await page.getByRole("status").filter({ hasText: "Uploading" }).waitFor({ state: "detached" });
    await page.getByRole("cell", { name }).waitFor();
    page_ms.push(performance.now() - t0);
    t0 = performance.now();
    execFileSync("scp", ["-q", "-F", join(ssh.dir, "ssh_config"), "-i", ssh.users.key.key_path, "-P", String(ssh.port), tenMiB, `${owner}@${ssh.host}:${uploads}/scp.bin`], {
      timeout: STEP_MS,
    });
    scp_ms.push(performance.now() - t0);
  }
  console.log(`10 MiB upload through the page: median ${median(page_ms).toFixed(0)} ms; scp: median ${median(scp_ms).toFixed(0)} ms; ratio ${(median(page_ms) / median(scp_ms)).toFixed(2)}`);
});
