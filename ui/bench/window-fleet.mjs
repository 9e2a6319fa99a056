// On demand, not a test: screenshots of the real window (under xvfb-run, 1280x800) showing a
// dashboard of 30 servers, in the dark and the light theme, into build/artifacts/. Ten servers are
// the loopback test sshd (so they answer with figures and a system line), twenty are unreachable;
// some names are too long for a card, and two need the emoji and CJK fonts.
// Run after scripts/build.sh: node bench/window-fleet.mjs
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startWorld } from "../e2e/world.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const artifacts = join(repo, "build", "artifacts");
const app = join(repo, "build", "bin", "veltor-console");
const LONG = "production-database-primary-eu-west-1-replica";

for (const theme of ["dark", "light"]) {
  const home = mkdtempSync(join(tmpdir(), "vc-window-fleet-"));
  const cfg = join(home, "cfg");
  const run = join(home, "run");
  mkdirSync(cfg);
  mkdirSync(run);
  chmodSync(run, 0o700);
  const world = await startWorld({ env: { HOME: home, XDG_CONFIG_HOME: cfg } });
  try {
    for (let i = 0; i < 30; i += 1) {
      // Two names that need the emoji and CJK fonts.
      const name =
        i === 1 ? "数据库-主 🚀" : i === 2 ? "ウェブ 🌐 東京" : i % 7 === 3 ? `${LONG}-${i}` : `web-${String(i).padStart(2, "0")}`;
      // Pinned servers come first, so the two with emoji and CJK names are in the picture.
      const pinned = i % 5 === 0 || i === 1 || i === 2;
      if (i % 3 === 0) {
        await world.addServer("key", { id: `shot-${i}`, name, pinned });
      } else {
        await world.invoke("save_server", {
          server: { ...world.serverRecord("key"), id: `shot-${i}`, name, host: "127.0.0.1", port: 1, pinned },
        });
      }
    }
    const settings = await world.invoke("get_app_settings");
    await world.invoke("update_app_settings", { settings: { ...settings, theme, skip_launch_animation: true } });
    const shot = join(artifacts, `window-fleet-30-${theme}.png`);
    mkdirSync(artifacts, { recursive: true });
    const env = {
      PATH: `${world.sshd.bin_dir}:${process.env.PATH}`,
      HOME: home,
      XDG_CONFIG_HOME: cfg,
      XDG_RUNTIME_DIR: run,
      XDG_DATA_HOME: join(home, ".local", "share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      NO_AT_BRIDGE: "1",
    };
    // The window, time for the refresh pass to reach every server, the picture, the end.
    const script = `"${app}" & pid=$!; sleep 20; import -window root "${shot}"; kill $pid; wait $pid`;
    const result = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1280x800x24", "sh", "-c", script], { env, encoding: "utf8" });
    console.log(`${theme}: ${shot} (exit ${result.status})`);
    if (result.status !== 0) console.log(result.stderr.slice(-2000));
  } finally {
    await world.stop();
    rmSync(home, { recursive: true, force: true });
  }
}
