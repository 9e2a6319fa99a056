// The processes tab against the real dispatcher and the loopback sshd: find and signal a real
// process, the typed-PID guard, and one call in flight while the remote `ps` hangs.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { LIST_ROWS, pause, screenshot, until, useWorld, worldSkipReason } from "./harness.mjs";

describe("processes tab", { skip: worldSkipReason() }, () => {
  let shared;
  // The hang flag goes before the fixture stops the bridge, so no stand-in waits on.
  after(() => {
    if (shared) rmSync(join(shared, "hang"), { force: true });
  });
  const t = useWorld();
  let server;

  before(async () => {
    const { world } = t;
    server = await world.addServer("password", { name: "Process box" });
    // A directory the test user can write to, for the stand-in `ps` below.
    shared = mkdtempSync(join(tmpdir(), "vc-ps-"));
    chmodSync(shared, 0o777);
    // A signal that the plain kill cannot deliver must not get a second chance through sudo.
    world.addStub("sudo", "#!/bin/sh\necho 'sudo: not allowed in tests' >&2\nexit 1\n");
    // While the flag file exists, every process listing of the tab notes its start and waits,
    // like a `ps` stuck on a dead mount; removing the flag lets the waiting ones finish with the
    // real listing. Other uses of ps (the metrics probe) are left alone.
    world.addStub(
      "ps",
      `#!/bin/sh\ncase "$2" in pid,ppid,user*)\n  if [ -e ${shared}/hang ]; then\n    echo started >> ${shared}/starts\n` +
        `    while [ -e ${shared}/hang ]; do sleep 0.1; done\n  fi ;;\nesac\nexec /usr/bin/ps "$@"\n`,
    );
  });

  after(() => {
    if (shared) rmSync(shared, { recursive: true, force: true });
  });

  const remote = async (command) =>
    (await t.world.invoke("exec_ssh_command", { serverId: server.id, command, cwd: null })).stdout;

  // A process on the test sshd that outlives the ssh call that started it.
  const startDetached = (command) => remote(`(setsid ${command} </dev/null >/dev/null 2>&1 &)`);

  async function openTab() {
    const app = await t.open();
    await app.openTab(server, "Processes");
    return app;
  }

  const rowOf = (page, text) => page.locator(LIST_ROWS).filter({ hasText: text });

  // The table draws only the rows in view: scroll its box down, as a user would, until `row` is
  // drawn.
  async function scrollTo(page, row) {
    const box = page.getByRole("table").locator("xpath=..");
    for (let top = 0; (await row.count()) === 0; top += 300) {
      const atEnd = await box.evaluate((el, t) => {
        el.scrollTop = t;
        return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      }, top);
      await pause(50);
      if (atEnd && (await row.count()) === 0) top = -300;
    }
    await row.scrollIntoViewIfNeeded();
  }

  // First, while no page of another test has a listing of its own still on its way to the server.
  it("keeps one call in flight while the remote ps hangs", async () => {
    const flag = join(shared, "hang");
    const starts = join(shared, "starts");
    rmSync(starts, { force: true });
    writeFileSync(flag, "");
    const app = await t.open();
    const { page, calls } = app;
    try {
      await app.openTab(server, "Processes");
      await until(() => existsSync(starts), "the first ps to start");
      // Until the first listing answers the table says it is loading, not that nothing matched.
      await page.getByRole("table").getByRole("status").getByText("Loading processes...").waitFor();
      assert.equal(await page.getByText("No matching processes found.").count(), 0);
      await screenshot(page, "processes-loading");
      // Ten seconds of the page's time at the fastest interval, a manual refresh and a change of
      // interval: each would start another ssh login if the tab did not wait for the first.
      await page.getByRole("combobox", { name: "Refresh interval" }).selectOption("1000");
      await page.clock.runFor(10_000);
      await page.getByRole("button", { name: "Manual Refresh" }).click();
      await page.getByRole("button", { name: "Pause Live Polling" }).click();
      await page.getByRole("button", { name: "Resume Live Polling" }).click();
      await page.clock.runFor(5_000);
      // Give anything wrongly started the time to reach the bridge and the server.
      await pause(1500);
      assert.equal(await calls.sent("get_processes"), 1);
      assert.equal(readFileSync(starts, "utf8"), "started\n");
    } finally {
      rmSync(flag, { force: true });
    }
    // Once the listing answers, the next request goes out again.
    await until(async () => (await calls.waiting("get_processes")) === 0, "the hung call to end");
    await page.getByText(/Showing \d+ of [1-9]\d* processes/).waitFor();
    assert.equal(await page.getByText("Loading processes...").count(), 0);
    assert.ok((await page.locator(LIST_ROWS).filter({ has: page.getByRole("button", { name: "Kill" }) }).count()) > 0);
    await page.getByRole("button", { name: "Manual Refresh" }).click();
    await until(async () => (await calls.sent("get_processes")) >= 2, "the next listing");
    assert.deepEqual(await app.finish(), []);
  });

  it("finds a sleep by search, stops it and it is gone from the server", async () => {
    await startDetached("sleep 987654");
    await until(async () => (await remote("pgrep -f 'sleep 98765[4]' || true")).trim() !== "", "the sleep to start");
    const app = await openTab();
    const { page } = app;
    await page.getByRole("searchbox", { name: "Search processes" }).fill("987654");
    const row = rowOf(page, "sleep 987654");
    await row.waitFor();
    assert.match(await page.getByText(/Showing \d+ of \d+ processes/).innerText(), /Showing 1 of \d+ processes/);
    await screenshot(page, "processes-search");
    const pid = (await row.getByRole("cell").first().innerText()).trim();

    await row.getByRole("button", { name: "Stop" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("heading", { name: "Terminate Process" }).waitFor();
    assert.equal(await dialog.getByText("Warning: Critical System Process").count(), 0);
    await dialog.getByRole("button", { name: "Send SIGTERM" }).click();
    await app.waitForStatus(`Process ${pid} signal 15 sent successfully.`);
    // The dialog closes itself and the list is read again without the process.
    await dialog.waitFor({ state: "detached" });
    await page.getByText("No matching processes found.").waitFor();
    // A signal is sent before its process has ended: a loaded machine takes a moment to end it.
    await until(async () => (await remote("pgrep -f 'sleep 98765[4]' || echo gone")).trim() === "gone", "the sleep to end");
    assert.deepEqual(await app.finish(), []);
  });

  it("asks for the typed PID of PID 1 and of a process that looks critical, and force-kills the latter", async () => {
    // The command line of this sleep reads like an init helper, so the page guards it.
    await startDetached("bash -c 'exec -a initd-probe sleep 876543'");
    await until(async () => (await remote("pgrep -f 'initd-prob[e]' || true")).trim() !== "", "the probe to start");
    const app = await openTab();
    const { page } = app;
    const dialog = page.getByRole("dialog");

    // PID 1: the guard, and the confirm button held until exactly "1" is typed. It is never sent:
    // the test server's PID 1 is this machine's own.
    const pidCells = page.locator(`${LIST_ROWS} > [role="cell"]:first-child`);
    await pidCells.first().waitFor();
    const init = page.locator(LIST_ROWS).filter({ has: page.locator('[role="cell"]:first-child', { hasText: /^1$/ }) });
    await scrollTo(page, init);
    await init.getByRole("button", { name: "Kill" }).click();
    await dialog.getByRole("heading", { name: "Force Kill Process" }).waitFor();
    await dialog.getByText("Warning: Critical System Process").waitFor();
    await dialog.getByText("Terminating this process may cause system instability").waitFor();
    const field = dialog.getByPlaceholder("Type 1");
    const confirm = dialog.getByRole("button", { name: "Force Kill (SIGKILL)" });
    for (const typed of ["", " 1", "01", "1 ", "11"]) {
      await field.fill(typed);
      assert.equal(await confirm.isDisabled(), true, `confirm enabled for ${JSON.stringify(typed)}`);
    }
    await field.fill("1");
    assert.equal(await confirm.isDisabled(), false);
    await screenshot(page, "processes-guard");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("searchbox", { name: "Search processes" }).fill("initd-probe");
    const row = rowOf(page, "initd-probe 876543");
    await row.getByLabel("Protected critical process").waitFor();
    const pid = (await row.getByRole("cell").first().innerText()).trim();
    await row.getByRole("button", { name: "Kill" }).click();
    await dialog.getByPlaceholder(`Type ${pid}`).fill(pid);
    await dialog.getByRole("button", { name: "Force Kill (SIGKILL)" }).click();
    await app.waitForStatus(`Process ${pid} signal 9 sent successfully.`);
    await dialog.waitFor({ state: "detached" });
    await until(async () => (await remote("pgrep -f 'initd-prob[e]' || echo gone")).trim() === "gone", "the probe to end");
    assert.deepEqual(await app.finish(), []);
  });

  it("shows the backend's refusal in the dialog and keeps it open", async () => {
    // A process of another user (root: this test's own) that the test user cannot signal. It is
    // the test's own so that nothing else on the machine is ever picked, and it cannot end by
    // itself between the listing and the signal.
    const holder = spawn("sleep", ["86399.125"], { stdio: "ignore" });
    const app = await openTab();
    const { page } = app;
    await page.getByRole("searchbox", { name: "Search processes" }).fill("86399.125");
    const row = page
      .locator(LIST_ROWS)
      .filter({ has: page.getByRole("button", { name: "Stop" }) })
      .first();
    await row.waitFor();
    const pid = (await row.getByRole("cell").first().innerText()).trim();
    await row.getByRole("button", { name: "Stop" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Send SIGTERM" }).click();
    await dialog.getByRole("alert").getByText(`Failed to kill process ${pid}:`).waitFor();
    await screenshot(page, "processes-refused");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(holder.exitCode, null, "the refused signal reached nothing");
    holder.kill("SIGKILL");
    assert.deepEqual(await app.finish(), []);
  });
});
