// What the server-tools test files share: one world with a key server, a directory of awkward
// names on it (owned by the remote account), a scratch folder the remote account can write to,
// and the files tab opened and listed as a user would.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { LIST_ROWS, until, useWorld } from "./harness.mjs";

// Names a shell or a listing parser could take for something else; each must reach the page as is.
export const AWKWARD = ["a b.txt", "it's.txt", 'say "hi".txt', "$HOME.txt", "-dash.txt", "`tick`.txt", "🚀 部署 노트.txt"];

export const rowOf = (page, name) => page.locator(LIST_ROWS).filter({ has: page.getByTitle(name, { exact: true }) });

export function useToolsWorld() {
  const t = useWorld();
  const tools = { t, world: null, server: null, dir: null, scratch: null };

  before(async () => {
    const world = t.world;
    tools.world = world;
    tools.server = await world.addServer("key", { name: "Tools box" });
    const owner = world.sshd.users.key.username;
    const dir = mkdtempSync(join(tmpdir(), "vc-files-"));
    tools.dir = dir;
    for (const name of AWKWARD) writeFileSync(join(dir, name), `content of ${name}\n`);
    writeFileSync(join(dir, "target.txt"), "through the link\n");
    symlinkSync("target.txt", join(dir, "lnk"));
    mkdirSync(join(dir, "sub dir"));
    writeFileSync(join(dir, "edit me.conf"), "port = 80\n");
    writeFileSync(join(dir, "big.log"), Buffer.alloc(3 * 1024 * 1024, 0x61));
    writeFileSync(join(dir, "blob.bin"), Buffer.from([0x00, 0xff, 0xfe, 0x80, 0x81, 0xc3, 0x28]));
    execFileSync("chown", ["-R", `${owner}:${owner}`, dir]);
    tools.scratch = mkdtempSync(join(tmpdir(), "vc-uploads-"));
    // The remote account's stand-ins write their log here.
    chmodSync(tools.scratch, 0o777);
  });

  after(async () => {
    for (const d of [tools.dir, tools.scratch]) if (d) rmSync(d, { recursive: true, force: true });
  });

  tools.openTab = async (tab) => {
    const app = await t.open({ permissions: ["clipboard-read", "clipboard-write"] });
    await app.openTab(tools.server, tab);
    return app;
  };

  // Types the path once the tab's first listing is in: a listing that answers later sets the
  // field to its own path.
  tools.listDir = async (app, path) => {
    const { page, calls } = app;
    await until(async () => (await calls.sent("list_directory")) > 0 && (await calls.waiting("list_directory")) === 0, "the first listing");
    const field = page.getByLabel("Path", { exact: true });
    await field.fill(path);
    await field.press("Enter");
    await page.getByRole("cell", { name: "edit me.conf" }).waitFor();
  };
  return tools;
}
