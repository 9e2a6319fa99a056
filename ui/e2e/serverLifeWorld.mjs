// What the server-life test files share: one world, a scratch folder the remote accounts can
// read (the power stand-ins write their log below it), pages opened as a user opens them, and the
// Overview's rows by their label.
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { useWorld } from "./harness.mjs";

export function useServerLife() {
  const t = useWorld();
  const life = { t, world: null, scratch: null };

  before(async () => {
    life.world = t.world;
    life.scratch = mkdtempSync(join(tmpdir(), "vc-life-"));
    chmodSync(life.scratch, 0o755);
  });

  after(async () => {
    if (life.scratch) rmSync(life.scratch, { recursive: true, force: true });
  });

  // Opens the page like a user: waits for the splash to go. The app counts the commands it calls.
  life.openPage = async () => {
    const app = await t.open({ permissions: ["clipboard-read", "clipboard-write"] });
    await app.start();
    return app;
  };
  return life;
}

export const row = (scope, label) => scope.locator("dt", { hasText: new RegExp(`^${label}$`) }).locator("xpath=following-sibling::dd");
