// Shared by the benches: the real window under an Xvfb of its own, in a home of its own whose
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
  if (!existsSync("/usr/bin/xvfb-run")) return "xvfb-run missing";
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

// Starts the window with `env` (a windowHome's env plus the self-check's variables).
// report(ms, what) resolves with the page part of its VC_SELF_CHECK line, or fails with `what`
// and the end of the window's output; shot(path) takes a picture of its screen; stop() ends it.
export function startWindow(env) {
  // The display and its authority, for the picture: xvfb-run picks both.
  const child = spawnGroup(
    "xvfb-run",
    ["-a", "-s", "-screen 0 1280x800x24", "sh", "-c", 'echo "VC_BENCH_X $DISPLAY $XAUTHORITY"; exec "$0"', windowApp],
    { env, stdio: ["ignore", "pipe", "pipe"] },
  );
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
            return reject(new Error(`the window ended (${child.exitCode ?? child.signalCode}) before ${what}: ${err}`));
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
      const [display, authority] = (await next("VC_BENCH_X ", "the window's display", ms)).split(" ");
      const shot = spawnGroup("import", ["-window", "root", path], {
        env: { ...process.env, DISPLAY: display, XAUTHORITY: authority },
        stdio: "ignore",
      });
      const { code } = await within(ms, `the picture ${path}`, shot.ended);
      if (code !== 0) throw new Error(`import of the window's screen ended with ${code}`);
    },
    ended: child.ended,
    stop: child.stop,
  };
}
