// The application frame on the real dispatcher and the loopback sshd: start-up, the refresh
// passes, routing and the remembered server.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { closedPort, onlineText, screenshot, useWorld, worldSkipReason } from "./harness.mjs";

// The first complete pass in the log: for each server, both calls start before either of the
// next server's, and the next server starts only once both of its calls have ended.
function firstPass(calls, ids) {
  const probes = calls.filter((c) => c.cmd === "get_live_metrics" || c.cmd === "get_system_info");
  return probes.slice(0, ids.length * 4);
}

async function deleteAllServers(world) {
  for (const s of await world.invoke("get_servers")) await world.invoke("delete_server", { id: s.id });
}

describe("application frame", { skip: worldSkipReason() }, () => {
  const t = useWorld();

  it("starts an empty store behind the splash on the welcome screen, with no refresh timer", async () => {
    await deleteAllServers(t.world);
    const run = await t.open();
    const { page } = run;
    await run.start();
    await page.getByRole("heading", { name: "Veltor Console" }).waitFor();
    assert.equal(await onlineText(page).textContent(), "0/0 online");
    await page.getByRole("button", { name: "Add Your First Server" }).waitFor();
    const rec = await run.recorded();
    assert.deepEqual(rec.splash, [
      "Opening local workspace...",
      "Verifying database integrity...",
      "Loading keychain credentials...",
      "Restoring session context...",
    ]);
    assert.ok(!rec.intervals.includes(8000), `intervals: ${rec.intervals}`);
    assert.deepEqual(
      rec.calls.filter((c) => c.at === "start").map((c) => c.cmd).sort(),
      ["get_app_settings", "get_servers"],
    );
    assert.equal(await page.getByText("No servers added").count(), 1);
    await screenshot(page, "welcome-dark");
    assert.deepEqual(await run.finish(), []);
  });

  it("probes three servers one at a time and counts the reachable ones", async () => {
    await deleteAllServers(t.world);
    const a = await t.world.addServer("password", { name: "Alpha" });
    const b = await t.world.addServer("key", { name: "Bravo", pinned: true });
    const c = await t.world.addServer("password", { name: "Closed", port: await closedPort() });
    const run = await t.open();
    const { page } = run;
    // The pass is held at its first probe until the test has seen the fleet before it.
    let releasePass;
    const passHeld = new Promise((resolve) => (releasePass = resolve));
    await page.route(`${run.origin}/invoke`, async (route) => {
      if (/"cmd":"get_(live_metrics|system_info)"/.test(route.request().postData() ?? "")) await passHeld;
      await route.continue();
    });
    await run.start();
    const card = (name) => page.getByRole("article", { name });
    // No server counts as online, nor reads as connected, before its own probe has answered.
    await page.getByRole("heading", { name: "Server Fleet" }).waitFor();
    await page.getByText("3 configured servers").waitFor();
    assert.equal(await onlineText(page).textContent(), "0/3 online");
    for (const name of ["Alpha", "Bravo", "Closed"]) {
      await card(name).getByRole("status", { name: "Server status: Connecting" }).waitFor();
      assert.deepEqual(await card(name).locator("dd").allTextContents(), ["—", "—", "—"], name);
      const row = page.getByRole("list", { name: "Servers" }).getByRole("button", { name: new RegExp(`^${name}`) });
      assert.equal(await row.locator("span[title]").first().getAttribute("title"), "Connecting", name);
    }
    await screenshot(page, "dashboard-connecting-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await screenshot(page, "dashboard-connecting-light");
    await page.emulateMedia({ colorScheme: "dark" });
    releasePass();
    await page.locator("header").getByText("2/3 online").waitFor();

    for (const name of ["Alpha", "Bravo"]) {
      await card(name).getByRole("status", { name: "Server status: Connected" }).waitFor();
      const figures = await card(name).locator("dd").allTextContents();
      assert.equal(figures.length, 3);
      for (const f of figures) assert.match(f, /^\d{1,3}%$/, `${name}: ${figures}`);
      assert.match(await card(name).textContent(), / · \d+ vCPU/);
    }
    await card("Closed").getByRole("status", { name: "Server status: Offline" }).waitFor();
    assert.deepEqual(await card("Closed").locator("dd").allTextContents(), ["—", "—", "—"]);

    const rec = await run.recorded();
    // The pass goes in the order the store lists them (pinned first).
    const listed = (await t.world.invoke("get_servers")).map((s) => s.id);
    assert.deepEqual(listed.slice().sort(), [a.id, b.id, c.id].sort());
    const pass = firstPass(rec.calls, listed);
    const expected = [];
    for (const s of listed.map((id) => ({ id }))) {
      const both = [`start get_live_metrics ${s.id}`, `start get_system_info ${s.id}`];
      const ends = [`end get_live_metrics ${s.id}`, `end get_system_info ${s.id}`];
      expected.push(both, ends);
    }
    // Within a server the two calls may end in either order; between servers the order is fixed.
    const seen = [];
    for (let i = 0; i < pass.length; i += 2) {
      seen.push(pass.slice(i, i + 2).map((e) => `${e.at} ${e.cmd} ${e.serverId}`).sort());
    }
    assert.deepEqual(seen, expected.map((pair) => pair.slice().sort()));
    assert.ok(rec.intervals.includes(8000), `intervals: ${rec.intervals}`);
    await screenshot(page, "dashboard-dark");

    // The top bar's theme switch changes the page at once, for this run only.
    await page.getByRole("button", { name: "Light theme" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
    assert.equal(await page.getByRole("button", { name: "Light theme" }).getAttribute("aria-pressed"), "true");
    assert.equal((await t.world.invoke("get_app_settings")).theme, "system");
    await screenshot(page, "dashboard-light");
    assert.deepEqual(await run.finish(), []);
  });

  it("restores the remembered server, and falls back to the first pinned one when it is gone", async () => {
    await deleteAllServers(t.world);
    const first = await t.world.addServer("password", { name: "First" });
    const pinned = await t.world.addServer("password", { name: "Pinned one", pinned: true });
    const gone = await t.world.addServer("password", { name: "Second pinned", pinned: true });
    const run = await t.open();
    const { page } = run;
    await run.start();
    const header = page.locator("header");
    // Nothing remembered yet: the first pinned server is selected, the view stays the dashboard.
    await header.getByText("Pinned one").waitFor();
    await page.getByRole("heading", { name: "Server Fleet" }).waitFor();

    // Choosing a server remembers it; a reload brings it back.
    await page.getByRole("list", { name: "Servers" }).getByRole("button", { name: /^First/ }).click();
    await page.getByRole("heading", { level: 1, name: "First", exact: true }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("vc_last_selected_server")), first.id);
    await page.reload();
    await run.afterSplash();
    await header.getByText("First", { exact: true }).waitFor();
    assert.equal(
      await page.getByRole("list", { name: "Servers" }).locator('[aria-current="true"]').getAttribute("title"),
      `First (${first.host})`,
    );

    // The remembered server is deleted elsewhere: the first pinned one in list order wins.
    await page.evaluate((id) => localStorage.setItem("vc_last_selected_server", id), gone.id);
    await t.world.invoke("delete_server", { id: gone.id });
    await page.reload();
    await run.afterSplash();
    await header.getByText("Pinned one").waitFor();
    assert.equal(await page.getByText("2 configured servers").count(), 1);
    assert.ok(pinned.id);
    assert.deepEqual(await run.finish(), []);
  });

  it("routes between its views from the sidebar, the cards and the top bar", async () => {
    await deleteAllServers(t.world);
    await t.world.addServer("password", { name: "Router" });
    const run = await t.open();
    const { page } = run;
    await run.start();
    const nav = page.getByRole("navigation", { name: "Main Navigation" });
    const card = page.getByRole("article", { name: "Router" });

    await card.getByRole("button", { name: "Console" }).click();
    await nav.locator('button[title="Terminal"][aria-current="page"]').waitFor();
    await page.getByTestId("terminal-workspace").getByText("Router", { exact: true }).waitFor();
    // No passes while the terminal view shows.
    assert.ok(!(await run.recorded()).intervals.includes(8000));

    await nav.getByRole("button", { name: "Dashboard" }).click();
    await page.waitForFunction(() => window.__vc_recorded().intervals.includes(8000));
    await card.getByRole("button", { name: "Details", exact: true }).click();
    await page.getByRole("heading", { level: 1, name: "Router", exact: true }).waitFor();

    await page.getByRole("button", { name: "Settings", exact: true }).first().click();
    await page.getByRole("heading", { name: "Settings", exact: true }).waitFor();
    assert.equal(await page.locator("header").getByText("Router").count(), 0, "settings clears the selection");

    await nav.getByRole("button", { name: "Dashboard" }).click();
    await card.getByRole("button", { name: "Edit Server Details" }).click();
    await page.getByRole("dialog", { name: "Edit Server Details" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await page.getByRole("button", { name: "Expand sidebar" }).waitFor();
    assert.equal(await page.getByText("No servers added").count(), 0);
    await screenshot(page, "dashboard-collapsed-dark");
    assert.deepEqual(await run.finish(), []);
  });
});
