// On demand, not a test: screenshots of the real window (on an Xvfb of its own, 1280x800) showing a
// dashboard of 30 servers, in the dark and the light theme, into build/artifacts/, and for each
// theme how many cards showed online. Ten servers are the loopback test sshd (so they answer with
// figures and a system line; the window's home lists its host key in ~/.ssh/known_hosts, as a user
// who trusted it with ssh has it), twenty are unreachable; some names are too long for a card, and
// two need the emoji and CJK fonts. The picture is taken once the ten reachable cards show online
// (or a minute after the start); the run fails when they do not.
// Run after scripts/build.sh: node bench/window-fleet.mjs [servers]
// (VC_BENCH_SMOKE=1: 6 servers, 2 of them reachable, the dark theme only.)
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { benchWorld, onCleanup, runBench, smoke } from "./lifetime.mjs";
import { artifacts, startWindow, windowHome, windowMissing } from "./window.mjs";

const LONG = "production-database-primary-eu-west-1-replica";
const COUNT = Number(process.argv[2] ?? (smoke ? 6 : 30));
const THEMES = smoke ? ["dark"] : ["dark", "light"];
// The window's start, its settling and its wait for the online cards, at most.
const REPORT_MS = 180_000;

await runBench(async () => {
  const missing = windowMissing();
  if (missing) throw new Error(missing);
  const reachable = Array.from({ length: COUNT }, (_, i) => i).filter((i) => i % 3 === 0).length;
  const failures = [];
  for (const theme of THEMES) {
    // The bridge that seeds the fleet and the window share the data directory.
    const cfg = mkdtempSync(join(tmpdir(), "vc-window-fleet-"));
    const removeCfg = onCleanup(() => rmSync(cfg, { recursive: true, force: true }));
    const world = await benchWorld({ env: { XDG_CONFIG_HOME: cfg } });
    for (let i = 0; i < COUNT; i += 1) {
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
    const shot = join(artifacts, `window-fleet-${COUNT}-${theme}.png`);
    mkdirSync(artifacts, { recursive: true });
    const { env, remove } = windowHome(world.sshd);
    const win = await startWindow({
      ...env,
      XDG_CONFIG_HOME: cfg,
      VC_SELF_CHECK: "1",
      VC_SELF_CHECK_ONLINE: String(reachable),
    });
    try {
      const page = await win.report(REPORT_MS, `the ${theme} dashboard to settle with ${reachable} cards online`);
      const statuses = page.card_statuses ?? {};
      const online = statuses.Connected ?? 0;
      // The report comes two frames after the count; the picture a little after that.
      await win.shot(shot, 30_000);
      const others = Object.entries(statuses)
        .filter(([label]) => label !== "Connected")
        .map(([label, n]) => `${n} ${label}`)
        .join(", ");
      const cards = Object.values(statuses).reduce((a, n) => a + n, 0);
      console.log(`${theme}: ${online} of ${cards} cards online (${others || "no others"}); ${shot}`);
      if (online < reachable) failures.push(`${theme}: ${online} of the ${reachable} reachable servers showed online`);
    } finally {
      await win.stop();
      await remove();
      await world.stopNow();
      await removeCfg();
    }
  }
  if (failures.length) throw new Error(failures.join("; "));
});
