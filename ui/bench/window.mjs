// Shared by the benches: the real window on an Xvfb of its own, in a home of its own whose
// ~/.ssh/known_hosts lists the loopback sshd's host key, as a user who trusted it with plain ssh
// has it (every ssh of the console checks host keys strictly). Its self-check hook reports on
// standard output; the window, its Xvfb and everything under them end with the bench
// (lifetime.mjs).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { onCleanup, spawnGroup, within } from "./lifetime.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const windowApp = join(repo, "build", "bin", "veltor-console");
export const artifacts = join(repo, "build", "artifacts");

// Why the window cannot run here, or null.
export function windowMissing() {
  if (!existsSync(windowApp)) return `${windowApp} missing: build the backend first`;
  if (!existsSync("/usr/bin/Xvfb")) return "Xvfb missing";
  return null;
}

// A home for the window (and a bridge that should see the same data): config and runtime
// directories, and the sshd's host key in ~/.ssh/known_hosts. Removed when the run ends, unless
// removed before with remove().
export function windowHome(sshd) {
  const home = mkdtempSync(join(tmpdir(), "vc-bench-win-"));
  for (const d of ["cfg", "run", ".ssh"]) mkdirSync(join(home, d), { mode: 0o700 });
  writeFileSync(join(home, ".ssh", "known_hosts"), readFileSync(sshd.known_hosts, "utf8"), { mode: 0o600 });
  const remove = onCleanup(() => rmSync(home, { recursive: true, force: true }));
  return {
    home,
    env: {
      PATH: `${sshd.bin_dir}:${process.env.PATH}`,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "cfg"),
      XDG_RUNTIME_DIR: join(home, "run"),
      XDG_DATA_HOME: join(home, ".local", "share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      NO_AT_BRIDGE: "1",
      // Keeps the secret store off any session bus of the machine.
      DBUS_SESSION_BUS_ADDRESS: "\x01unset",
    },
    remove,
  };
}

// Starts the window with `env` (a windowHome's env plus the self-check's variables) on an Xvfb of
// its own. The X server picks a free display itself and says which (-displayfd): xvfb-run's
// search of lock files collides with another run's server that is starting or closing.
// report(ms, what) resolves with the page part of the window's VC_SELF_CHECK line, or fails with
// `what` and the end of the window's output; shot(path, ms) takes a picture of its screen; stop()
// ends the window, then its X server.
export async function startWindow(env) {
  const xvfb = spawnGroup("Xvfb", ["-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let xerr = "";
  xvfb.stderr.setEncoding("utf8").on("data", (d) => (xerr = (xerr + d).slice(-2000)));
  let xout = "";
  const display = await within(
    60_000,
    "Xvfb to name its display",
    new Promise((resolve, reject) => {
      xvfb.stdout.setEncoding("utf8").on("data", (d) => {
        xout += d;
        const m = /^(\d+)\n/.exec(xout);
        if (m) resolve(`:${m[1]}`);
      });
      xvfb.ended.then(({ code, signal }) => reject(new Error(`Xvfb ended (${code ?? signal}): ${xerr}`)));
    }),
  ).catch(async (err) => {
    await xvfb.stop();
    throw err;
  });
  const child = spawnGroup(windowApp, [], {
    env: { ...env, DISPLAY: display },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  const waiters = [];
  child.stdout.setEncoding("utf8").on("data", (d) => {
    out += d;
    for (const w of waiters.splice(0)) w();
  });
  child.stderr.setEncoding("utf8").on("data", (d) => (err = (err + d).slice(-4000)));
  child.ended.then(() => setImmediate(() => waiters.splice(0).forEach((w) => w())));
  // Whole lines only: the last piece of the output may still be on its way.
  const lineOf = (prefix) => out.split("\n").slice(0, -1).find((l) => l.startsWith(prefix));
  const next = (prefix, what, ms) =>
    within(
      ms,
      what,
      new Promise((resolve, reject) => {
        const look = () => {
          const line = lineOf(prefix);
          if (line) return resolve(line.slice(prefix.length));
          if (child.exitCode !== null || child.signalCode !== null) {
            return reject(new Error(`the window ended (${child.exitCode ?? child.signalCode}) before ${what}`));
          }
          waiters.push(look);
        };
        look();
      }),
    ).catch((e) => {
      throw new Error(`${e.message}; the window's output: ${out.slice(-2000)} ${err}`);
    });
  return {
    async report(ms, what) {
      return JSON.parse(await next("VC_SELF_CHECK ", what, ms)).page;
    },
    async shot(path, ms) {
      const shot = spawnGroup("import", ["-display", display, "-window", "root", path], { stdio: "ignore" });
      const { code } = await within(ms, `the picture ${path}`, shot.ended);
      if (code !== 0) throw new Error(`import of the window's screen ended with ${code}`);
    },
    async stop() {
      await child.stop();
      await xvfb.stop();
    },
  };
}
