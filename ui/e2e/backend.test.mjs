// The built page against the real command dispatcher: vc-ipc-bridge serves the page and its bridge
// script on loopback, and every call goes through the same handler as in the window. Needs the
// C++ build (scripts/build.sh makes both); without it these tests are skipped.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { useWorld, worldSkipReason } from "./harness.mjs";
import { buildPageClient } from "./pageClient.mjs";
import { contentSecurityPolicy } from "./server.mjs";

const distDir = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");

const SERVER = {
  id: "srv-e2e-1",
  name: "Web",
  // Loopback, on a port nothing serves: the app probes saved servers as soon as it lists them.
  host: "127.0.0.1",
  port: 1,
  username: "ops",
  auth_type: "private_key",
  key_path: "/home/ops/.ssh/id_ed25519",
  group_name: "prod",
  color_tag: "#38BDF8",
  pinned: true,
  os_type: null,
  created_at: "2026-01-02T03:04:05Z",
  last_accessed_at: null,
};

describe("built page on the real backend", { skip: worldSkipReason() }, () => {
  const t = useWorld({ testEvents: true });
  let clientCode;

  before(async () => {
    clientCode = await buildPageClient();
  });

  async function openPage() {
    const app = await t.open();
    const { page } = app;
    // The bridge subscribes a stream before it answers, so once the answer is in no event is lost.
    const eventsOpen = page.waitForResponse(`${app.origin}/events`);
    const response = await app.load();
    await eventsOpen;
    // The root has its server list from the dispatcher once the top bar counts it.
    await page.locator("header").getByText(/^\d+\/\d+ online$/).waitFor();
    return { page, response, requests: app.requests, finish: app.finish };
  }

  // Runs one BackendClient method in the page; a rejection comes back as its value, untouched.
  async function callInPage(page, method, ...args) {
    const loaded = await page.evaluate(() => typeof window.__vc_client);
    if (loaded === "undefined") {
      await page.evaluate(`(() => { ${clientCode}; window.__vc_client = __vc_client; })()`);
    }
    return page.evaluate(
      ([name, list]) =>
        window.__vc_client.BackendClient[name](...list).then(
          (value) => ({ value }),
          (error) => ({ error }),
        ),
      [method, args],
    );
  }

  it("mounts, and shows the dispatcher's empty store through the bridge", async () => {
    const run = await openPage();
    assert.equal(await run.page.locator("header").getByText(/online$/).textContent(), "0/0 online");
    await run.page.getByRole("button", { name: "Add Your First Server" }).waitFor();
    assert.equal(await callInPage(run.page, "ping").then((r) => r.value), "pong");
    // The page runs under the window's policy, so "no violation" below means something.
    const manifest = JSON.parse(readFileSync(join(distDir, "vc-manifest.json"), "utf8"));
    assert.equal(
      (await run.response.allHeaders())["content-security-policy"],
      contentSecurityPolicy(manifest, "/index.html"),
    );
    assert.ok(
      run.requests.some((u) => u === `${t.world.origin}/__vc_bridge.js`),
      `the bridge script was not loaded: ${run.requests.join(", ")}`,
    );
    assert.deepEqual(await run.finish(), []);
  });

  it("keeps servers in the backend's store", async () => {
    const run = await openPage();
    assert.deepEqual(await callInPage(run.page, "getServers"), { value: [] });
    assert.deepEqual(await callInPage(run.page, "saveServer", SERVER), { value: null });
    assert.deepEqual(await callInPage(run.page, "getServers"), { value: [SERVER] });
    assert.deepEqual(await run.finish(), []);

    // A fresh page sees what the last one saved.
    const again = await openPage();
    assert.deepEqual(await callInPage(again.page, "getServers"), { value: [SERVER] });
    assert.deepEqual(await again.finish(), []);
  });

  it("rejects with the backend's own text", async () => {
    const run = await openPage();
    const cases = [
      {
        call: ["trustHostKey", "example.org", 70000, "ssh-ed25519", "SHA256:abc"],
        error: "invalid args `port` for command `trust_host_key`: invalid value: integer `70000`, expected u16",
      },
      { call: ["getSystemInfo", "no-such-server"], error: "Server not found" },
      { call: ["getProcesses", "no-such-server"], error: "Server not found" },
    ];
    for (const { call, error } of cases) {
      const answer = await callInPage(run.page, ...call);
      assert.deepEqual(answer, { error }, call[0]);
    }
    assert.deepEqual(await run.finish(), []);
  });

  it("delivers terminal output from the backend's event stream until unsubscribed", async () => {
    const run = await openPage();
    await callInPage(run.page, "ping");
    const emit = (data) =>
      run.page.evaluate(
        (payload) => window.__VC_BRIDGE__.invoke("__vc_emit", { event: "terminal-output", payload }),
        { tab_id: "tab-1", data },
      );
    await run.page.evaluate(async () => {
      window.__vc_first = [];
      window.__vc_stop = await window.__vc_client.BackendClient.listenTerminalOutput((tab, data) =>
        window.__vc_first.push([tab, data]),
      );
    });
    await emit("héllo\r\n");
    await run.page.waitForFunction(() => window.__vc_first.length === 1);
    assert.deepEqual(await run.page.evaluate(() => window.__vc_first), [["tab-1", "héllo\r\n"]]);

    // After the first listener stops, a second one sees the next event and the first does not.
    await run.page.evaluate(async () => {
      await window.__vc_stop();
      window.__vc_second = [];
      await window.__vc_client.BackendClient.listenTerminalOutput((tab, data) =>
        window.__vc_second.push([tab, data]),
      );
    });
    await emit("again");
    await run.page.waitForFunction(() => window.__vc_second.length === 1);
    assert.deepEqual(
      await run.page.evaluate(() => [window.__vc_first, window.__vc_second]),
      [[["tab-1", "héllo\r\n"]], [["tab-1", "again"]]],
    );
    assert.deepEqual(await run.finish(), []);
  });
});
