// The command palette, the shortcuts cheat sheet and the root's global keys, on the real
// dispatcher with servers saved on the loopback sshd.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { screenshot, useWorld, worldSkipReason } from "./harness.mjs";

describe("palette and shortcuts", { skip: worldSkipReason() }, () => {
  let run;
  let page;

  // Registered before the fixture, so it runs while the page is still open.
  after(async () => {
    if (run) assert.deepEqual(await run.finish(), []);
  });

  const t = useWorld();

  before(async () => {
    await t.world.addServer("password", { name: "Web FRONT", host: "127.0.0.1" });
    await t.world.addServer("key", { name: "Database", host: "localhost" });
    // Opened by name further down: its host key must be trusted under that name too.
    t.world.listHostKeyAs("localhost");
    run = await t.open();
    page = run.page;
    await run.start();
    await page.getByRole("heading", { name: "Server Fleet" }).waitFor();
  });

  const palette = () => page.getByRole("dialog", { name: "Command Palette" });
  const query = () => palette().getByPlaceholder("Type a command or search servers...");
  const serverRows = () => palette().getByRole("group", { name: "Servers" }).getByRole("button");
  const shortcuts = () => page.getByRole("dialog", { name: "Keyboard Shortcuts Cheat Sheet" });

  // Each case starts on the dashboard with nothing open, whatever the one before left behind.
  beforeEach(async () => {
    for (const open of [shortcuts(), palette()]) {
      if (await open.count()) await page.keyboard.press("Escape");
      await open.waitFor({ state: "detached" });
    }
    await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Dashboard" }).click();
  });

  it("filters servers by name or host ignoring case, keeps its query, and opens the chosen server", async () => {
    await page.keyboard.press("Control+k");
    await palette().waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Type a command or search servers...");
    const cases = [
      // The store's order (by name), kept as it is.
      ["", ["Database", "Web FRONT"]],
      ["front", ["Web FRONT"]],
      ["LOCALHOST", ["Database"]],
      ["127.0", ["Web FRONT"]],
      ["nothing-like-it", []],
    ];
    for (const [text, names] of cases) {
      await query().fill(text);
      if (names.length === 0) {
        await palette().getByRole("group", { name: "Servers" }).waitFor({ state: "detached" });
      } else {
        await serverRows().first().waitFor();
      }
      const rows = await serverRows().allTextContents();
      assert.deepEqual(
        rows.map((r) => names.find((n) => r.startsWith(n)) ?? r),
        names,
        `query ${JSON.stringify(text)}: ${rows}`,
      );
      // Navigation and Theme are never filtered.
      assert.equal(await palette().getByRole("group", { name: "Navigation" }).getByRole("button").count(), 3);
      assert.equal(await palette().getByRole("group", { name: "Theme" }).getByRole("button").count(), 3);
    }
    await query().fill("front");
    await screenshot(page, "palette-dark");
    // Meta+K closes it as Ctrl+K opened it; the query survives.
    await page.keyboard.press("Meta+k");
    await palette().waitFor({ state: "detached" });
    await page.getByTitle("Search or Jump (Ctrl+K)").click();
    assert.equal(await query().inputValue(), "front");
    await query().press("Enter");
    await palette().waitFor({ state: "detached" });
    await page.getByTitle("Back to Dashboard").waitFor();
    await page.locator("main").getByRole("heading", { level: 1, name: "Web FRONT" }).waitFor();
  });

  it("switches the theme for this run only", async () => {
    await page.keyboard.press("Control+K");
    await palette().getByRole("button", { name: "Switch to Light Theme" }).click();
    await palette().waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
    assert.equal((await t.world.invoke("get_app_settings")).theme, "system");
    await page.keyboard.press("Control+k");
    await palette().getByRole("button", { name: "Switch to Dark Theme" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
  });

  it("toggles the cheat sheet with ? outside text fields and filters it by description or key", async () => {
    await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Dashboard" }).focus();
    await page.keyboard.press("?");
    await shortcuts().waitFor();
    const filter = shortcuts().getByPlaceholder("Search shortcuts...");
    // Focused on opening, so "?" now types into the filter instead of closing the sheet.
    await page.keyboard.press("?");
    assert.equal(await filter.inputValue(), "?");
    const headings = () => shortcuts().locator("h3").allTextContents();
    const rows = () => shortcuts().locator("li span.truncate").allTextContents();
    const cases = [
      ["?", ["Global Navigation"], ["Show Keyboard Shortcuts Cheat Sheet"]],
      ["esc", ["Global Navigation"], ["Close Active Modal / Back to Fleet"]],
      [
        "terminal",
        ["Terminal Console"],
        [
          "Create New Terminal Session Tab",
          "Close Active Terminal Tab",
          "Split Terminal Vertically",
          "Split Terminal Horizontally",
          "Clear Terminal Screen Buffer",
        ],
      ],
    ];
    for (const [text, wantHeadings, wantRows] of cases) {
      await filter.fill(text);
      assert.deepEqual(await headings(), wantHeadings, text);
      assert.deepEqual(await rows(), wantRows, text);
    }
    await filter.fill("ctrl");
    assert.equal((await rows()).length, 17);
    assert.deepEqual(await headings(), [
      "Global Navigation",
      "Server Navigation (Ctrl+1-Ctrl+8)",
      "Terminal Console",
      "Monitoring & Logs",
    ]);
    await filter.fill("zzz");
    assert.deepEqual(await headings(), []);
    assert.equal(await shortcuts().getByText('No shortcuts matching "zzz"').count(), 1);
    await filter.fill("");
    assert.equal((await rows()).length, 21);
    await screenshot(page, "shortcuts-dark");

    // Over an open palette, one Escape closes both.
    await page.keyboard.press("Control+k");
    await palette().waitFor();
    await page.keyboard.press("Escape");
    await shortcuts().waitFor({ state: "detached" });
    await palette().waitFor({ state: "detached" });
  });

  it("names Ctrl, not the Command key, in every caption on Linux, and no other system in the key path hint", async () => {
    assert.match(await page.evaluate(() => navigator.platform), /^Linux/);
    const search = page.getByTitle("Search or Jump (Ctrl+K)");
    assert.equal((await search.locator("kbd").innerText()).trim(), "Ctrl+K");
    await page.keyboard.press("?");
    await shortcuts().waitFor();
    const sheet = await shortcuts().innerText();
    assert.doesNotMatch(sheet, /⌘/);
    const caps = (row) => shortcuts().locator("li", { hasText: row }).locator("kbd").allTextContents();
    for (const [row, keys] of [
      ["Open Global Command Palette", ["Ctrl", "K"]],
      ["Switch to Server Details", ["Ctrl", "8"]],
      ["Split Terminal Vertically", ["Ctrl", "\\"]],
      ["Show Keyboard Shortcuts Cheat Sheet", ["?"]],
    ]) {
      assert.deepEqual(await caps(row), keys, row);
    }
    await page.keyboard.press("Escape");
    await shortcuts().waitFor({ state: "detached" });

    // The key server's credentials form.
    await run.showServer({ name: "Database", host: "localhost" });
    await run.selectTab("Details");
    await page.getByRole("region", { name: "Server identity" }).getByRole("button", { name: "Credentials" }).click();
    const credentials = page.getByRole("dialog", { name: /^SSH Credentials/ });
    await credentials.getByLabel("Private Key Path (.pem / id_rsa)").waitFor();
    await credentials.getByText("Path to your private key file on this computer.").waitFor();
    assert.doesNotMatch(await credentials.innerText(), /\bMac\b|Windows/);
    await credentials.getByRole("button", { name: "Cancel" }).click();
    await credentials.waitFor({ state: "detached" });
  });

  it("answers Ctrl and Meta for settings and the add-server wizard, also inside a text field", async () => {
    await page.keyboard.press("Control+k");
    await query().focus();
    await page.keyboard.press("Control+,");
    // The open palette hides the page from the accessibility tree; close it to look.
    await page.keyboard.press("Escape");
    await palette().waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Settings", exact: true }).waitFor();
    const field = page.getByRole("spinbutton", { name: "Font Size (px)" });
    await field.focus();
    await page.keyboard.press("Meta+N");
    await page.getByRole("dialog", { name: "Add Server Wizard" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Add Server Wizard" }).waitFor({ state: "detached" });
    // "?" typed into a text field is just a character.
    await page.getByRole("navigation", { name: "Main Navigation" }).getByRole("button", { name: "Dashboard" }).click();
    await page.keyboard.press("Control+k");
    await query().fill("");
    await page.keyboard.press("?");
    assert.equal(await query().inputValue(), "?");
    assert.equal(await shortcuts().count(), 0);
    await page.keyboard.press("Escape");
  });
});
