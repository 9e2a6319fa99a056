// The settings view and the local data buttons on the real dispatcher: every change is stored
// whole, a refused save says so, and the configuration file goes out and comes back.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { nextDialog, screenshot, useWorld, worldSkipReason } from "./harness.mjs";

const KEYS = [
  "theme",
  "density",
  "font_size",
  "skip_launch_animation",
  "reduce_motion",
  "prewarm_pinned_servers",
  "terminal_font",
  "terminal_font_size",
  "terminal_scrollback",
  "terminal_safety_mode",
  "metrics_refresh_interval_ms",
  "metrics_retention_days",
];

describe("settings", { skip: worldSkipReason() }, () => {
  const t = useWorld();
  let world;
  let scratch;

  before(async () => {
    world = t.world;
    scratch = mkdtempSync(join(tmpdir(), "vc-settings-"));
  });

  after(async () => {
    rmSync(scratch, { recursive: true, force: true });
  });

  async function openSettings() {
    const run = await t.open();
    await run.start();
    await run.page.getByRole("button", { name: "Settings", exact: true }).first().click();
    await run.page.getByRole("heading", { name: "Settings", exact: true }).waitFor();
    return run;
  }

  it("stores every change whole, and the stored record comes back after a reload", async () => {
    const run = await openSettings();
    const { page } = run;
    const stored = () => world.invoke("get_app_settings");
    let expected = await stored();
    const changes = [
      ["Dark", () => page.getByRole("button", { name: "Dark", exact: true }).click(), { theme: "dark" }],
      ["Compact", () => page.getByRole("button", { name: "Compact" }).click(), { density: "compact" }],
      [
        "skip animation",
        () => page.getByLabel("Skip startup initialization animation").check(),
        { skip_launch_animation: true },
      ],
      ["reduce motion", () => page.getByLabel("Reduce motion (instant transitions)").check(), { reduce_motion: true }],
      ["safety", () => page.getByLabel("Terminal Safety Guardrails").uncheck(), { terminal_safety_mode: false }],
      ["scrollback", () => page.getByLabel("Scrollback Lines").fill("5000"), { terminal_scrollback: 5000 }],
      ["font size emptied", () => page.getByLabel("Font Size (px)").fill(""), { terminal_font_size: 0 }],
      ["font size", () => page.getByLabel("Font Size (px)").fill("15"), { terminal_font_size: 15 }],
    ];
    for (const [what, act, change] of changes) {
      const rec = await run.recorded();
      const before = rec.calls.filter((c) => c.cmd === "update_app_settings" && c.at === "end").length;
      await act();
      await page.waitForFunction(
        (n) => window.__vc_recorded().calls.filter((c) => c.cmd === "update_app_settings" && c.at === "end").length > n,
        before,
      );
      expected = { ...expected, ...change };
      const sent = (await run.recorded()).calls.filter((c) => c.cmd === "update_app_settings").at(-1).settings;
      assert.deepEqual(Object.keys(sent), KEYS, what);
      assert.deepEqual(sent, expected, what);
      assert.deepEqual(await stored(), expected, what);
      await page.waitForFunction((n) => window.__vc_recorded().saved > n, rec.saved);
    }
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    assert.equal(
      await page.getByRole("button", { name: "Dark", exact: true }).getAttribute("aria-pressed"),
      "true",
    );
    await screenshot(page, "settings-dark");

    // After a reload the page starts from the stored record: dark, compact.
    await page.emulateMedia({ colorScheme: "light" });
    await page.reload();
    await page.getByRole("heading", { name: "Veltor Console" }).waitFor();
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    await page.getByRole("button", { name: "Settings", exact: true }).first().click();
    assert.equal(await page.getByRole("button", { name: "Compact" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByLabel("Skip startup initialization animation").isChecked(), true);
    assert.equal(await page.getByLabel("Terminal Safety Guardrails").isChecked(), false);
    assert.equal(await page.getByLabel("Scrollback Lines").inputValue(), "5000");
    assert.equal(await page.getByLabel("Font Size (px)").inputValue(), "15");
    assert.deepEqual(await run.finish(), []);
  });

  it("shows a refused save as a failure, and the next good save as saved", async () => {
    await world.invoke("update_app_settings", {
      settings: { ...(await world.invoke("get_app_settings")), terminal_font_size: 14, theme: "light" },
    });
    const run = await openSettings();
    const { page } = run;
    const field = page.getByLabel("Font Size (px)");
    for (const bad of ["-5", "12.5"]) {
      await field.fill(bad);
      const alert = page.getByRole("alert");
      await alert.waitFor();
      assert.match(await alert.textContent(), /^Preferences not saved: invalid args `settings`/);
      assert.equal(await page.getByText("Preferences Saved").count(), 0);
      assert.equal((await world.invoke("get_app_settings")).terminal_font_size, 14);
    }
    await screenshot(page, "settings-refused-light");
    const shown = (await run.recorded()).saved;
    await field.fill("16");
    await page.waitForFunction((n) => window.__vc_recorded().saved > n, shown);
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal((await world.invoke("get_app_settings")).terminal_font_size, 16);
    assert.deepEqual(await run.finish(), []);
  });

  it("exports the saved servers to a file and imports them back; a broken file changes nothing", async () => {
    for (const s of await world.invoke("get_servers")) await world.invoke("delete_server", { id: s.id });
    await world.addServer("password", { name: "Export one", group_name: "prod", color_tag: "#38BDF8" });
    await world.addServer("key", { name: "Export two", pinned: true });
    const records = await world.invoke("get_servers");
    const run = await openSettings();
    const { page } = run;

    const download = page.waitForEvent("download");
    const alert = nextDialog(page);
    await page.getByRole("button", { name: "Export Configuration" }).click();
    const file = join(scratch, "export.json");
    await (await download).saveAs(file);
    assert.equal(await alert, "Export bundle created.");
    const bundle = JSON.parse(readFileSync(file, "utf8"));
    assert.equal(bundle.kind, "veltor-console-servers");
    assert.deepEqual(bundle.servers, records);
    assert.ok(!readFileSync(file, "utf8").includes(world.sshd.users.password.password), "no secret in the file");

    // Files that must be refused whole: nothing at all is saved from them.
    const good = bundle.servers[0];
    const broken = [
      ["not json", "{ servers: [", /^Import failed: The file is not valid JSON\. Nothing was imported\.$/],
      ["other json", JSON.stringify([good]), /not a Veltor Console configuration/],
      [
        "one bad record",
        JSON.stringify({ ...bundle, servers: [{ ...good, id: "fresh-1" }, { ...good, id: "fresh-2", port: 70000 }] }),
        /^Import failed: Server 2: "port" must be a port number \(0 to 65535\)\. Nothing was imported\.$/,
      ],
      [
        "missing field",
        JSON.stringify({ ...bundle, servers: [{ ...good, id: "fresh-3", host: undefined }] }),
        /^Import failed: Server 1 has no "host"\./,
      ],
    ];
    for (const s of records) await world.invoke("delete_server", { id: s.id });
    for (const [what, text, message] of broken) {
      const path = join(scratch, `${what.replace(/ /g, "-")}.json`);
      writeFileSync(path, text);
      const chooser = page.waitForEvent("filechooser");
      const said = nextDialog(page);
      await page.getByRole("button", { name: "Import Configuration" }).click();
      await (await chooser).setFiles(path);
      assert.match(await said, message, what);
      assert.deepEqual(await world.invoke("get_servers"), [], what);
    }

    const chooser = page.waitForEvent("filechooser");
    const said = nextDialog(page);
    await page.getByRole("button", { name: "Import Configuration" }).click();
    await (await chooser).setFiles(file);
    assert.equal(await said, "Imported 2 servers.");
    assert.deepEqual(await world.invoke("get_servers"), records);
    await page.getByRole("list", { name: "Servers" }).getByRole("button", { name: "Export two" }).waitFor();

    // Clear Local Data forgets the list in memory only; a reload brings the servers back.
    const asked = nextDialog(page);
    await page.getByRole("button", { name: "Clear Local Data" }).click();
    assert.equal(await asked, "Are you sure you want to clear local cache?");
    await page.getByRole("button", { name: "Add Your First Server" }).waitFor();
    assert.deepEqual(await world.invoke("get_servers"), records);
    await page.reload();
    await page.getByRole("heading", { name: "Server Fleet" }).waitFor();
    assert.deepEqual(await run.finish(), []);
  });
});
