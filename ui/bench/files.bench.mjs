// On-demand figures of the files tab in Chromium against the real dispatcher and the loopback
// sshd (not part of the test suite):
//   - a directory of 5,000 entries: reply to painted list, and one filter keystroke;
//   - upload of a 10 MiB file through the page against scp of the same file, same server, same run.
// Run: npm run build && cmake --build ../build --target vc-ipc-bridge vc-test-sshd && node bench/files.bench.mjs
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterSplash, openApp } from "../e2e/app.mjs";
import { launchBrowser } from "../e2e/browser.mjs";
import { startWorld } from "../e2e/world.mjs";

const ROUNDS = 3;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const world = await startWorld();
const browser = await launchBrowser();
const server = await world.addServer("key", { name: "Bench box" });
const owner = world.sshd.users.key.username;
const big = mkdtempSync(join(tmpdir(), "vc-bench-dir-"));
for (let i = 0; i < 5000; i += 1) writeFileSync(join(big, `file-${String(i).padStart(5, "0")}.txt`), "x");
const uploads = mkdtempSync(join(tmpdir(), "vc-bench-up-"));
chmodSync(uploads, 0o777);
execFileSync("chown", ["-R", `${owner}:${owner}`, big, uploads]);
const local = mkdtempSync(join(tmpdir(), "vc-bench-src-"));
const tenMiB = join(local, "ten.bin");
writeFileSync(tenMiB, randomBytes(10 * 1024 * 1024));

try {
  const { page } = await openApp(browser, world);
  await afterSplash(page);
  await page.getByTitle(`${server.name} (${server.host})`).first().click();
  await page.getByRole("navigation", { name: "Server Tabs" }).getByRole("button", { name: "Files", exact: true }).click();
  const path = page.getByLabel("Path", { exact: true });

  const listing = [];
  const keystroke = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    await path.fill("/");
    await path.press("Enter");
    await page.getByTitle("tmp", { exact: true }).waitFor();
    // From the list_directory reply reaching the page to the frame that shows 5,000 rows.
    const armed = page.evaluate(() => {
      return new Promise((resolve) => {
        const realFetch = window.fetch;
        window.fetch = (input, init) => {
          const pending = realFetch(input, init);
          if (init && typeof init.body === "string" && init.body.includes('"cmd":"list_directory"')) {
            window.fetch = realFetch;
            pending.then(() => {
              const t0 = performance.now();
              const poll = () =>
                document.querySelectorAll("tbody tr").length >= 5000
                  ? requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0)))
                  : requestAnimationFrame(poll);
              poll();
            });
          }
          return pending;
        };
      });
    });
    await path.fill(big);
    await path.press("Enter");
    listing.push(await armed);

    const filter = page.getByLabel("Filter files");
    await filter.fill("");
    await filter.focus();
    const typed = page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener(
            "keydown",
            (e) => {
              const t0 = e.timeStamp;
              const poll = () =>
                document.querySelectorAll("tbody tr").length < 5000
                  ? requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0)))
                  : requestAnimationFrame(poll);
              requestAnimationFrame(poll);
            },
            { once: true, capture: true },
          );
        }),
    );
    // "9" keeps the 500 names with a 9 in their number: the list really changes.
    await page.keyboard.type("9");
    keystroke.push(await typed);
    await filter.fill("");
  }
  console.log(`5,000 entries, reply to painted list: median ${median(listing).toFixed(1)} ms (${listing.map((x) => x.toFixed(0)).join(", ")})`);
  console.log(`5,000 entries, one filter keystroke: median ${median(keystroke).toFixed(1)} ms (${keystroke.map((x) => x.toFixed(0)).join(", ")})`);

  await path.fill(uploads);
  await path.press("Enter");
  await page.getByText("Empty folder").waitFor();
  const ssh = world.sshd;
  const page_ms = [];
  const scp_ms = [];
  for (let round = 0; round < 3; round += 1) {
    let t0 = performance.now();
    await page.getByTestId("upload-picker").setInputFiles(tenMiB);
    await page.getByRole("status").filter({ hasText: "Uploading" }).waitFor({ state: "detached" });
    await page.getByRole("cell", { name: "ten.bin" }).waitFor();
    page_ms.push(performance.now() - t0);
    t0 = performance.now();
    execFileSync("scp", ["-q", "-F", join(ssh.dir, "ssh_config"), "-i", ssh.users.key.key_path, "-P", String(ssh.port), tenMiB, `${owner}@${ssh.host}:${uploads}/scp.bin`]);
    scp_ms.push(performance.now() - t0);
  }
  console.log(`10 MiB upload through the page: median ${median(page_ms).toFixed(0)} ms; scp: median ${median(scp_ms).toFixed(0)} ms; ratio ${(median(page_ms) / median(scp_ms)).toFixed(2)}`);
} finally {
  await browser.close();
  await world.stop();
  for (const d of [big, uploads, local]) rmSync(d, { recursive: true, force: true });
}
