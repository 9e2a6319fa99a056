// Runs build/bin/vc-ipc-bridge, the test-only loopback stand-in for the window: the built page and
// the real command dispatcher on 127.0.0.1, with a data directory of its own.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const repoDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const ipcBridgeBinary = join(repoDir, "build", "bin", "vc-ipc-bridge");

const LISTENING = /^VC_BRIDGE_LISTENING (\d+)$/m;

// testEvents: adds the bridge's command __vc_emit {event, payload}, which sends an event to every
// open event stream. env: extra variables for the bridge (they win over the defaults below).
// knownHosts: the text of the private HOME's ~/.ssh/known_hosts (the host keys its ssh trusts
// besides the console's own file); none by default.
export async function startIpcBridge({ testEvents = false, env = {}, knownHosts = null } = {}) {
  const home = mkdtempSync(join(tmpdir(), "vc-bridge-home-"));
  if (knownHosts !== null) {
    mkdirSync(join(home, ".ssh"), { mode: 0o700 });
    writeFileSync(join(home, ".ssh", "known_hosts"), knownHosts, { mode: 0o600 });
  }
  const config = join(home, "config");
  mkdirSync(config);
  const child = spawn(ipcBridgeBinary, [], {
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: home,
      XDG_CONFIG_HOME: config,
      // The bridge picks a free port and says which.
      VC_BRIDGE_PORT: "0",
      // Keeps the secret store off any session bus of the machine.
      DBUS_SESSION_BUS_ADDRESS: "\x01unset",
      ...(testEvents ? { VC_BRIDGE_TEST_EVENTS: "1" } : {}),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.setEncoding("utf8").on("data", (d) => (stderr += d));
  // Whatever happens to the run, the bridge does not outlive it.
  const killOnExit = () => child.kill("SIGKILL");
  process.on("exit", killOnExit);

  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const stop = async () => {
    process.off("exit", killOnExit);
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await exited;
    rmSync(home, { recursive: true, force: true });
  };

  try {
    const port = await new Promise((resolve, reject) => {
      let out = "";
      child.stdout.setEncoding("utf8").on("data", (d) => {
        out += d;
        const m = LISTENING.exec(out);
        if (m) resolve(Number(m[1]));
      });
      child.once("error", reject);
      exited.then(({ code, signal }) =>
        reject(new Error(`vc-ipc-bridge ended before listening (${code ?? signal}): ${stderr}`)),
      );
    });
    const origin = `http://127.0.0.1:${port}`;
    // Listening is not yet answering: wait for the dispatcher's own answer.
    const res = await fetch(`${origin}/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd: "ping", args: {} }),
    });
    const answer = await res.json();
    if (answer.ok !== true || answer.value !== "pong") {
      throw new Error(`vc-ipc-bridge answered ping with ${JSON.stringify(answer)}`);
    }
    return { origin, home, stop, stderr: () => stderr };
  } catch (err) {
    await stop();
    throw err;
  }
}
