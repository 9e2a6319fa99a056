// Runs the browser tests in one world: one Chromium and one loopback sshd for the whole run, handed
// to the test files' processes through the environment (world.mjs, browser.mjs). Each test file
// still starts its own bridge with a private data directory, and leases a slot of the sshd (a port
// whose logins see stand-ins of their own).
//
//   node e2e/run.mjs [test files...]      (default: every e2e/*.test.mjs)
//
// Without the C++ build the world cannot start: the files then skip their world tests with the
// reason, or fail under VC_E2E_REQUIRE_BRIDGE=1 (scripts/test.sh).
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readdirSync } from "node:fs";
import { createServer } from "node:http";
import { availableParallelism } from "node:os";
import { dirname, join, resolve } from "node:path";
import { run } from "node:test";
import { spec } from "node:test/reporters";
import { fileURLToPath } from "node:url";
import { chromium, launchOptions } from "./browser.mjs";
import { RUN_ENV, clearStubs, startSshd, worldSkipReason } from "./world.mjs";

const e2eDir = dirname(fileURLToPath(import.meta.url));
const uiDir = join(e2eDir, "..");

// As many slots as sshd can listen on: a file holds one at most for its own world.
const SLOTS = 15;
// A file that outlives this fails instead of holding the run until its own limit: a failed hook
// can leave a file's bridge running and the file's process waiting on it.
const FILE_LIMIT_MS = 10 * 60_000;
// Files run side by side, as `node --test` would run them.
const CONCURRENCY = Math.max(1, availableParallelism() - 1);

// The longest files start first (as they last in a full run), so that the run does not end on a
// long file that started late while the others are done. `node --test` sorts the files it is
// given by name, so the files are handed to node:test's run() instead, which keeps this order.
const LONGEST = [
  "terminalLayout.test.mjs",
  "contrastTabs.test.mjs",
  "contrastTools.test.mjs",
  "contrastDialogs.test.mjs",
  "contrast.test.mjs",
  "serverFiles.test.mjs",
  "serverTools.test.mjs",
  "longLists.test.mjs",
  "terminal.test.mjs",
  "serverLife.test.mjs",
  "settings.test.mjs",
  "processes.test.mjs",
  "terminalOutput.test.mjs",
  "terminalControls.test.mjs",
  "monitoring.test.mjs",
  "serverCare.test.mjs",
  "frame.test.mjs",
];
const rank = (file) => {
  const at = LONGEST.indexOf(file.split("/").pop());
  return at < 0 ? LONGEST.length : at;
};

function serveControl(sshd) {
  const free = sshd ? [...sshd.info.slots] : [];
  const held = new Map();
  const queue = [];
  const token = randomBytes(16).toString("hex");

  // A slot whose holder died without giving it back goes back to the pool.
  const reclaim = () => {
    for (const [port, { pid, slot }] of held) {
      try {
        process.kill(pid, 0);
      } catch {
        held.delete(port);
        free.push(slot);
      }
    }
  };
  const grant = () => {
    while (queue.length && free.length) {
      const { pid, answer } = queue.shift();
      const slot = free.shift();
      clearStubs(slot.stub_dir);
      held.set(slot.port, { pid, slot });
      answer(200, slot);
    }
  };
  const sweeper = setInterval(() => {
    if (queue.length) {
      reclaim();
      grant();
    }
  }, 1000);

  const server = createServer(async (req, res) => {
    let body = "";
    for await (const chunk of req) body += chunk;
    const answer = (status, value) => {
      res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));
    };
    const [, given, what] = (req.url ?? "").split("/");
    if (req.method !== "POST" || given !== token) return answer(403, { error: "forbidden" });
    if (!sshd) return answer(409, { error: "no sshd in this run: build the backend first" });
    let request;
    try {
      request = JSON.parse(body);
    } catch {
      return answer(400, { error: "not JSON" });
    }
    if (what === "lease" && Number.isInteger(request.pid)) {
      queue.push({ pid: request.pid, answer });
      reclaim();
      grant();
    } else if (what === "release" && held.get(request.port)?.pid === request.pid) {
      // Only its holder gives a slot back: a late word from an earlier holder must not free it
      // under the file that holds it now.
      const { slot } = held.get(request.port);
      held.delete(request.port);
      free.push(slot);
      grant();
      answer(200, { ok: true });
    } else if (what === "sshd" && typeof request.line === "string" && !request.line.includes("\n")) {
      answer(200, await sshd.request(request.line));
    } else {
      answer(400, { error: `unknown request ${what}` });
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/${token}`,
        close: () => {
          clearInterval(sweeper);
          return new Promise((done) => server.close(done));
        },
      });
    });
  });
}

async function main() {
  const files = process.argv.slice(2);
  const targets = (files.length ? files : readdirSync(e2eDir).filter((f) => f.endsWith(".test.mjs")).map((f) => join("e2e", f)))
    .sort()
    .sort((a, b) => rank(a) - rank(b));

  // A missing build fails at once under VC_E2E_REQUIRE_BRIDGE=1; otherwise the files say why they skip.
  let missing;
  try {
    missing = worldSkipReason();
  } catch (err) {
    console.error(`browser tests: ${err.message}`);
    return 1;
  }

  const stops = [];
  const stopAll = async () => {
    for (const stop of stops.splice(0).reverse()) await stop().catch((err) => console.error(err));
  };
  let child;
  const onSignal = (signal) => {
    child?.kill(signal);
  };
  process.on("SIGINT", onSignal);
  process.on("SIGTERM", onSignal);
  try {
    const browser = await chromium().launchServer(launchOptions);
    stops.push(() => browser.close());
    const sshd = missing ? null : await startSshd({ slots: SLOTS });
    if (sshd) stops.push(() => sshd.stop());
    const control = await serveControl(sshd);
    stops.push(() => control.close());

    const shared = { browser: browser.wsEndpoint(), control: control.url, sshd: sshd?.info ?? null };
    // The files run from a process of their own, so that reading their reports does not hold up
    // this one, which relays every page's protocol traffic to the browser.
    child = spawn(process.execPath, [fileURLToPath(import.meta.url), FILES_MODE, ...targets], {
      cwd: uiDir,
      stdio: "inherit",
      env: { ...process.env, [RUN_ENV]: JSON.stringify(shared) },
    });
    const code = await new Promise((resolve) => child.once("exit", (c, signal) => resolve(c ?? (signal ? 1 : 0))));
    return code;
  } finally {
    await stopAll();
  }
}

// The files in the order given, CONCURRENCY at a time, reported as `node --test` reports them.
async function runFiles(targets) {
  let failed = false;
  const stream = run({ files: targets.map((f) => resolve(uiDir, f)), concurrency: CONCURRENCY, timeout: FILE_LIMIT_MS });
  stream.on("test:fail", () => {
    failed = true;
  });
  await new Promise((done, fail) => {
    const out = stream.compose(new spec());
    out.on("error", fail);
    out.on("end", done);
    out.pipe(process.stdout, { end: false });
  });
  return failed ? 1 : 0;
}

const FILES_MODE = "--files";
process.exitCode = process.argv[2] === FILES_MODE ? await runFiles(process.argv.slice(3)) : await main();
