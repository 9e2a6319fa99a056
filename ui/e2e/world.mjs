// The browser tests' world: the real command dispatcher behind vc-ipc-bridge, with a private data
// directory, and the loopback sshd of the C++ tests (build/bin/vc-test-sshd). The bridge finds the
// fixture's `ssh` wrapper first on PATH and has a private HOME whose ~/.ssh/known_hosts lists the
// sshd's host key (unless the world is started with trustHostKey: false), so logins never touch
// the machine's ~/.ssh.
//
// Under the runner (run.mjs) one sshd serves the whole run: each world leases a slot of it, a
// listening port whose logins see a stand-in directory of their own, so stand-ins never cross
// from one test file to another. Started on its own (one test file run directly), a world starts
// an sshd of its own.
import { spawn } from "node:child_process";
import { appendFileSync, chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { ipcBridgeBinary, startIpcBridge } from "./ipcBridge.mjs";

const repoDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const testSshdBinary = join(repoDir, "build", "bin", "vc-test-sshd");

// What the runner hands its test files: the browser's endpoint, the sshd's description and the
// address that leases its slots and passes requests on to it.
export const RUN_ENV = "VC_E2E_RUN";

export function sharedRun() {
  const text = process.env[RUN_ENV];
  return text ? JSON.parse(text) : null;
}

// For describe(..., { skip }): false when the world can start, else the reason. scripts/test.sh
// sets VC_E2E_REQUIRE_BRIDGE=1, which turns a missing binary into a failure.
export function worldSkipReason() {
  const missing = [ipcBridgeBinary, testSshdBinary].filter((p) => !existsSync(p));
  if (missing.length === 0) return false;
  const why = `${missing.join(", ")} missing: build the backend first (scripts/build.sh)`;
  if (process.env.VC_E2E_REQUIRE_BRIDGE === "1") throw new Error(why);
  return why;
}

// Starts vc-test-sshd; `slots` asks for that many slots besides the fixture's own port.
export async function startSshd({ slots = 0 } = {}) {
  const child = spawn(testSshdBinary, slots ? ["--slots", String(slots)] : [], { stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.setEncoding("utf8").on("data", (d) => (stderr += d));
  const killOnExit = () => child.kill("SIGKILL");
  process.on("exit", killOnExit);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const lines = createInterface({ input: child.stdout });
  const queue = [];
  const waiting = [];
  lines.on("line", (line) => (waiting.length ? waiting.shift()(line) : queue.push(line)));
  const nextLine = () =>
    new Promise((resolve, reject) => {
      if (queue.length) return resolve(queue.shift());
      waiting.push(resolve);
      exited.then(() => reject(new Error(`vc-test-sshd ended: ${stderr}`)));
    });
  const info = JSON.parse(await nextLine());
  // Requests are answered in order, one line each.
  let chain = Promise.resolve();
  const request = (line) => {
    const answer = chain.then(() => {
      child.stdin.write(`${line}\n`);
      return nextLine().then((l) => JSON.parse(l));
    });
    chain = answer.catch(() => undefined);
    return answer;
  };
  const stop = async () => {
    process.off("exit", killOnExit);
    child.stdin.end();
    await exited;
  };
  return { info, request, stop };
}

async function control(run, what, body) {
  const res = await fetch(`${run.control}/${what}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const answer = await res.json();
  if (!res.ok) throw new Error(`the test runner refused ${what}: ${answer.error}`);
  return answer;
}

// A slot of the run's sshd, seen like an sshd of its own: its port, its stand-in directory.
async function leaseSshd(run) {
  const slot = await control(run, "lease", { pid: process.pid });
  return {
    info: { ...run.sshd, port: slot.port, stub_dir: slot.stub_dir },
    request: (line) => control(run, "sshd", { line }),
    stop: () => control(run, "release", { port: slot.port, pid: process.pid }),
  };
}

// Empties a slot's stand-in directory for its next holder.
export function clearStubs(dir) {
  for (const name of readdirSync(dir)) rmSync(join(dir, name), { recursive: true, force: true });
}

export async function startWorld({ testEvents = false, env = {}, trustHostKey = true } = {}) {
  const run = sharedRun();
  const sshd = run ? await leaseSshd(run) : await startSshd();
  const runtime = mkdtempSync(join(tmpdir(), "vc-world-run-"));
  chmodSync(runtime, 0o700);
  let bridge;
  try {
    bridge = await startIpcBridge({
      testEvents,
      knownHosts: trustHostKey ? readFileSync(sshd.info.known_hosts, "utf8") : "",
      env: {
        PATH: `${sshd.info.bin_dir}:${process.env.PATH ?? "/usr/bin:/bin"}`,
        XDG_RUNTIME_DIR: runtime,
        ...env,
      },
    });
  } catch (err) {
    await sshd.stop();
    throw err;
  }
  const { info } = sshd;

  // Calls a command of the real dispatcher directly, e.g. to seed records before the page opens.
  async function invoke(cmd, args = {}) {
    const res = await fetch(`${bridge.origin}/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args }),
    });
    const answer = await res.json();
    if (answer.ok !== true) throw new Error(`${cmd} failed: ${answer.error}`);
    return answer.value;
  }

  let serial = 0;
  // A server record on the test sshd: kind "password", "key" or "passphrase_key".
  function serverRecord(kind = "password", overrides = {}) {
    const user = info.users[kind];
    serial += 1;
    return {
      id: `e2e-${process.pid}-${serial}`,
      name: `Loopback ${user.username}`,
      host: info.host,
      port: info.port,
      username: user.username,
      auth_type: kind === "password" ? "password" : "private_key",
      key_path: kind === "password" ? null : user.key_path,
      group_name: null,
      color_tag: null,
      pinned: false,
      os_type: null,
      created_at: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
      last_accessed_at: null,
      ...overrides,
    };
  }

  // Saves a server and its secret through the dispatcher, as the add-server wizard would.
  async function addServer(kind = "password", overrides = {}) {
    const server = serverRecord(kind, overrides);
    if (kind === "password") {
      await invoke("store_secret", { keyRef: `server_${server.id}_pwd`, secret: info.users.password.password });
    } else if (kind === "passphrase_key") {
      await invoke("store_secret", {
        keyRef: `server_${server.id}_passphrase`,
        secret: info.users.passphrase_key.passphrase,
      });
    }
    await invoke("save_server", { server });
    return server;
  }

  return {
    sshd: info,
    bridge,
    origin: bridge.origin,
    invoke,
    serverRecord,
    addServer,
    // A throwaway account on the machine (so on the test sshd) with this password.
    createUser: async (password) => (await sshd.request(`create-user ${password}`)).user,
    deleteUser: (name) => sshd.request(`delete-user ${name}`),
    // Whether the bridge's private ~/.ssh/known_hosts lists the sshd's host key (the world starts
    // with it listed unless trustHostKey was false). Keys trusted through the console stay in its
    // own file either way.
    setHostKeyListed(listed) {
      writeFileSync(join(bridge.home, ".ssh", "known_hosts"), listed ? readFileSync(info.known_hosts, "utf8") : "");
    },
    // Lists another key than the sshd's for its address, as a user's known_hosts does once the
    // server's key changed.
    listOtherHostKey() {
      writeFileSync(
        join(bridge.home, ".ssh", "known_hosts"),
        `[${info.host}]:${info.port} ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n`,
      );
    },
    // Lists the sshd's host key under another name of it too (a server saved as "localhost").
    listHostKeyAs(host) {
      const lines = readFileSync(info.known_hosts, "utf8").replaceAll(`[${info.host}]`, `[${host}]`);
      appendFileSync(join(bridge.home, ".ssh", "known_hosts"), lines);
    },
    // A stand-in for a tool the machine lacks, first on the remote PATH of this world's logins.
    addStub(name, script) {
      const path = join(info.stub_dir, name);
      writeFileSync(path, script);
      chmodSync(path, 0o755);
    },
    async stop() {
      await bridge.stop();
      await sshd.stop();
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}
