// The settings view and the local data buttons on the real dispatcher: every change is stored
// whole, a refused save says so, and the configuration file goes out and comes back.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { nextDialog, screenshot, until, useWorld, worldSkipReason } from "./harness.mjs";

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

  it("says at the field that a number cannot be stored, sends the last good one, and saves every other change", async () => {
    await world.invoke("update_app_settings", {
      settings: {
        ...(await world.invoke("get_app_settings")),
        terminal_font_size: 14,
        terminal_scrollback: 10000,
        theme: "light",
      },
    });
    const run = await openSettings();
    const { page } = run;
    const ended = async () =>
      (await run.recorded()).calls.filter((c) => c.cmd === "update_app_settings" && c.at === "end").length;
    // Acts, waits for the one save that follows, and answers what it sent.
    const saving = async (act) => {
      const before = await ended();
      await act();
      await page.waitForFunction(
        (n) => window.__vc_recorded().calls.filter((c) => c.cmd === "update_app_settings" && c.at === "end").length > n,
        before,
      );
      const sent = (await run.recorded()).calls.filter((c) => c.cmd === "update_app_settings");
      assert.equal(sent.filter((c) => c.at === "end").length, before + 1, "one save");
      return sent.at(-1).settings;
    };
    const stored = async () => {
      const s = await world.invoke("get_app_settings");
      return [s.terminal_scrollback, s.terminal_font_size];
    };
    const scrollback = page.getByLabel("Scrollback Lines");
    const fontSize = page.getByLabel("Font Size (px)");
    const fieldError = async (field) => {
      assert.equal(await field.getAttribute("aria-invalid"), "true");
      return page.locator(`[id="${await field.getAttribute("aria-describedby")}"]`).textContent();
    };
    const noConfirmation = async (what) => {
      assert.equal(await page.getByText("Preferences Saved").count(), 0, what);
      assert.equal(await page.getByRole("alert").count(), 0, what);
    };

    // A negative number is not sent: the field says so, and the next change elsewhere carries the
    // last stored value in its place and is stored.
    await scrollback.fill("-5");
    assert.equal(await fieldError(scrollback), "Not saved: Up to 100000 lines; 0 uses 10000. Saved value: 10000.");
    let sent = await saving(() => fontSize.fill("16"));
    assert.deepEqual([sent.terminal_scrollback, sent.terminal_font_size], [10000, 16]);
    assert.deepEqual(await stored(), [10000, 16]);
    // The screen shows a value that is not stored: no "Preferences Saved" (and no failure).
    await noConfirmation("-5");
    await screenshot(page, "settings-invalid-light");
    sent = await saving(() => page.getByRole("button", { name: "Dark", exact: true }).click());
    assert.equal(sent.theme, "dark");
    assert.equal(sent.terminal_scrollback, 10000);
    await noConfirmation("-5 dark");
    await screenshot(page, "settings-invalid-dark");
    assert.equal((await run.recorded()).saved, 0);

    // Corrected, the screen is what is stored, and the save says so.
    sent = await saving(() => scrollback.fill("6000"));
    assert.equal(sent.terminal_scrollback, 6000);
    assert.equal(await scrollback.getAttribute("aria-invalid"), "false");
    await page.waitForFunction(() => window.__vc_recorded().saved > 0);

    // A fraction and sizes the pane cannot draw in the other field, likewise.
    const fontSizes = ["12.5", "100000", "8", "25"];
    for (const [i, bad] of fontSizes.entries()) {
      await fontSize.fill(bad);
      assert.equal(await fieldError(fontSize), "Not saved: 9 to 24 px; 0 uses 13. Saved value: 16.", bad);
      sent = await saving(() => scrollback.fill(String(7000 + i * 1000)));
      assert.equal(sent.terminal_font_size, 16, bad);
      await noConfirmation(bad);
    }
    const lastScrollback = 7000 + (fontSizes.length - 1) * 1000;
    assert.deepEqual(await stored(), [lastScrollback, 16]);
    // A scrollback past what the pane keeps is not sent either.
    for (const bad of ["100001", "4294967295"]) {
      await scrollback.fill(bad);
      assert.equal(await fieldError(scrollback), `Not saved: Up to 100000 lines; 0 uses 10000. Saved value: ${lastScrollback}.`, bad);
    }
    sent = await saving(() => scrollback.fill("8000"));
    assert.equal(sent.terminal_scrollback, 8000);
    assert.deepEqual(await stored(), [8000, 16]);
    const shown = (await run.recorded()).saved;
    sent = await saving(() => fontSize.fill("15"));
    await page.waitForFunction((n) => window.__vc_recorded().saved > n, shown);
    assert.equal(await page.locator('[id$="-error"]').count(), 0);
    assert.deepEqual(await stored(), [8000, 15]);
    // Each field says what it takes while it holds a value it stores.
    for (const [field, hint] of [[fontSize, "9 to 24 px; 0 uses 13."], [scrollback, "Up to 100000 lines; 0 uses 10000."]]) {
      assert.equal(await page.locator(`[id="${await field.getAttribute("aria-describedby")}"]`).textContent(), hint);
    }

    // After a reload the fields show the stored record.
    await page.reload();
    await page.getByRole("heading", { name: "Veltor Console" }).waitFor();
    await page.getByRole("button", { name: "Settings", exact: true }).first().click();
    assert.equal(await scrollback.inputValue(), "8000");
    assert.equal(await fontSize.inputValue(), "15");
    assert.deepEqual(await run.finish(), []);
  });

  it("shows a save the backend refuses as a failure, and the next good save as saved", async () => {
    const run = await openSettings();
    const { page } = run;
    const before = await world.invoke("get_app_settings");
    // The backend refuses this one save (its store failing, as SQLite words it).
    const refusal = "attempt to write a readonly database";
    const invoke = `${world.origin}/invoke`;
    await page.route(invoke, async (route) => {
      const { cmd } = JSON.parse(route.request().postData() ?? "{}");
      if (cmd !== "update_app_settings") return route.fallback();
      await page.unroute(invoke);
      return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: false, error: refusal }) });
    });
    await page.getByLabel("Reduce motion (instant transitions)").click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(await alert.textContent(), `Preferences not saved: ${refusal}`);
    assert.equal(await page.getByText("Preferences Saved").count(), 0);
    assert.deepEqual(await world.invoke("get_app_settings"), before);

    const shown = (await run.recorded()).saved;
    await page.getByLabel("Font Size (px)").fill("17");
    await page.waitForFunction((n) => window.__vc_recorded().saved > n, shown);
    assert.equal(await page.getByRole("alert").count(), 0);
    const after = await world.invoke("get_app_settings");
    assert.equal(after.terminal_font_size, 17);
    assert.equal(after.reduce_motion, !before.reduce_motion);
    assert.deepEqual(await run.finish(), []);
  });

  it("exports the saved servers to a file and imports them back; a broken file changes nothing", async () => {
    for (const s of await world.invoke("get_servers")) await world.invoke("delete_server", { id: s.id });
    await world.addServer("password", { name: "Export one", group_name: "prod", color_tag: "#38BDF8", os_type: "windows" });
    await world.addServer("key", { name: "Export two", pinned: true, os_type: "linux" });
    const records = await world.invoke("get_servers");
    // The kind chosen in the wizard is part of the record, out and back in.
    assert.deepEqual(records.map((r) => [r.name, r.os_type]), [["Export two", "linux"], ["Export one", "windows"]]);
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
        /^Import failed: Server 2: "port" must be a port number \(1 to 65535\)\. Nothing was imported\.$/,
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

  it("never lets an imported record take over a saved server, and runs one import at a time", async () => {
    for (const s of await world.invoke("get_servers")) await world.invoke("delete_server", { id: s.id });
    const keep = await world.addServer("password", { name: "Keep me" });
    const run = await openSettings();
    const { page } = run;
    const importing = async (bundle, what) => {
      const path = join(scratch, `${what}.json`);
      writeFileSync(path, JSON.stringify(bundle));
      const chooser = page.waitForEvent("filechooser");
      const said = nextDialog(page);
      await page.getByRole("button", { name: "Import Configuration" }).click();
      await (await chooser).setFiles(path);
      return said;
    };
    const bundleOf = (servers) => ({ kind: "veltor-console-servers", version: 1, exported_at: new Date().toISOString(), servers });

    // Same id, another host and user: the saved password stays with the saved record.
    const takeover = { ...keep, name: "Keep me", host: "10.0.0.99", username: "root" };
    const fresh = world.serverRecord("key", { name: "Brand new" });
    assert.equal(
      await importing(bundleOf([takeover, fresh]), "takeover"),
      "Imported 1 server; 1 already existed and was skipped.",
    );
    const saved = await world.invoke("get_servers");
    assert.deepEqual(saved.find((s) => s.id === keep.id), keep);
    assert.deepEqual(saved.find((s) => s.id === fresh.id), fresh);
    assert.equal(await world.invoke("has_secret", { keyRef: `server_${keep.id}_pwd` }), true);
    assert.equal(await world.invoke("has_secret", { keyRef: `server_${fresh.id}_pwd` }), false);

    // The list in memory is no guide: after Clear Local Data the saved servers still count.
    const cleared = nextDialog(page);
    await page.getByRole("button", { name: "Clear Local Data" }).click();
    assert.equal(await cleared, "Are you sure you want to clear local cache?");
    await page.getByRole("button", { name: "Settings", exact: true }).first().click();
    assert.equal(
      await importing(bundleOf([takeover, fresh]), "again"),
      "Imported 0 servers; 2 already existed and were skipped.",
    );
    assert.deepEqual((await world.invoke("get_servers")).find((s) => s.id === keep.id), keep);

    // A host that would write an escape sequence into a terminal: the file is refused whole, and
    // the backend refuses such a record on its own too.
    const crafted = world.serverRecord("key", { host: "127.0.0.1\u001b[2K\u001b]8;;https://example.invalid\u0007x" });
    assert.equal(
      await importing(bundleOf([world.serverRecord("key"), crafted]), "crafted"),
      'Import failed: Server 2: "host" must not contain control characters. Nothing was imported.',
    );
    await assert.rejects(
      world.invoke("save_server", { server: crafted }),
      /save_server failed: Invalid host: control characters are not allowed$/,
    );
    assert.equal((await world.invoke("get_servers")).length, 2);

    // A second file picked while an import runs is ignored: only the first one's records arrive.
    const many = Array.from({ length: 300 }, (_, n) => world.serverRecord("key", { name: `Bulk ${n}` }));
    const second = world.serverRecord("key", { name: "Second file" });
    const input = page.getByLabel("Configuration file to import");
    writeFileSync(join(scratch, "many.json"), JSON.stringify(bundleOf(many)));
    writeFileSync(join(scratch, "second.json"), JSON.stringify(bundleOf([second])));
    const said = [];
    const spoke = new Promise((resolve) =>
      page.on("dialog", (d) => {
        said.push(d.message());
        void d.accept();
        if (said.length === 2) resolve();
      }),
    );
    await input.setInputFiles(join(scratch, "many.json"));
    await input.setInputFiles(join(scratch, "second.json"));
    // A third import after the first has ended: had the second run, its word would come between.
    const third = world.serverRecord("key", { name: "Third file" });
    writeFileSync(join(scratch, "third.json"), JSON.stringify(bundleOf([third])));
    await until(() => said.length === 1);
    await input.setInputFiles(join(scratch, "third.json"));
    await spoke;
    assert.deepEqual(said, ["Imported 300 servers.", "Imported 1 server."]);
    const ids = new Set((await world.invoke("get_servers")).map((s) => s.id));
    assert.equal(ids.size, 303);
    assert.equal(ids.has(second.id), false);
    assert.deepEqual(await run.finish(), []);
  });
});
