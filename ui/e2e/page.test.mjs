// The built page in headless Chromium, served with the window's content security policy. Every
// test fails on a policy violation, a console error, an uncaught exception or a request that
// leaves the page's own origin.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { FAKE_SETTINGS, screenshot, useSite } from "./harness.mjs";

const distDir = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");

const DEFAULT_REPLIES = {
  ping: { resolve: "pong" },
  get_app_settings: { resolve: FAKE_SETTINGS },
  get_servers: { resolve: [] },
};

// The root has mounted and counted its servers.
async function waitForApp(page) {
  const online = page.locator("header").getByText(/^\d+\/\d+ online$/);
  await online.waitFor();
  return online.textContent();
}

const rootBackground = () =>
  getComputedStyle(document.getElementById("root").firstElementChild).backgroundColor;

// Token colours go through color-mix, which computes to the color(srgb ...) form.
function toRgb(css) {
  const m = /^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)\)$/.exec(css);
  if (!m) return css;
  return `rgb(${m.slice(1).map((v) => Math.round(Number(v) * 255)).join(", ")})`;
}

describe("built page", () => {
  const t = useSite();

  const openPage = ({ replies = DEFAULT_REPLIES, colorScheme = "dark", bridge = true } = {}) =>
    t.open({ replies: bridge ? replies : null, colorScheme });
  it("is dark from the first paint and then follows the system preference", async () => {
    const run = await openPage({ colorScheme: "light" });
    const { page } = run;
    let beforeScript = null;
    await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
      await page.waitForFunction(() => document.getElementById("root") !== null);
      beforeScript = await page.evaluate(() => ({
        className: document.documentElement.className,
        // Before the app script runs, the page holds only the splash's static first frame.
        splash: document.querySelector('#root > [role="status"]')?.getAttribute("aria-label") ?? null,
        splashText: document.querySelector("#root p")?.textContent ?? null,
        ground: getComputedStyle(document.documentElement).backgroundColor,
      }));
      await route.continue();
    });
    await run.load();
    await waitForApp(page);
    assert.deepEqual(beforeScript, {
      className: "dark",
      splash: "Application loading",
      splashText: "Opening local workspace...",
      ground: "rgb(22, 24, 27)",
    });

    // The saved preference is "system" and the system is light.
    await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
    assert.equal(toRgb(await page.evaluate(rootBackground)), "rgb(246, 246, 244)");
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg-app").trim()),
      "#F6F6F4",
    );
    await screenshot(page, "app-light");

    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    assert.equal(toRgb(await page.evaluate(rootBackground)), "rgb(22, 24, 27)");
    await screenshot(page, "app-dark");

    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
    assert.deepEqual(await run.finish(), []);
  });

  it("asks the bridge for the settings and the servers at start-up", async () => {
    const run = await openPage();
    await run.load();
    assert.equal(await waitForApp(run.page), "0/0 online");
    const calls = (await run.calls.log()).filter((c) => c.at === "start").map(({ cmd, args, options }) => ({ cmd, args, options }));
    assert.deepEqual(
      calls.map((c) => c.cmd).sort(),
      ["get_app_settings", "get_servers"],
    );
    assert.deepEqual(calls.find((c) => c.cmd === "get_servers"), { cmd: "get_servers", args: {}, options: undefined });
    assert.deepEqual(await run.finish(), []);
  });

  it("falls back to the in-page sample backend in a plain browser", async () => {
    const run = await openPage({ bridge: false });
    await run.load();
    await waitForApp(run.page);
    // Both sample servers answer their first probe.
    await run.page.locator("header").getByText("2/2 online").waitFor();
    await run.page.getByRole("article", { name: "web-01" }).waitFor();
    // The sample backend is fetched only now, for a page without the shell's bridge.
    assert.equal(run.requests.filter((u) => u.includes("/assets/sampleBackend-")).length, 1);
    assert.deepEqual(await run.finish(), []);
  });

  it("keeps the welcome screen when the servers cannot be loaded, and says so on the console", async () => {
    const run = await openPage({ replies: { ...DEFAULT_REPLIES, get_servers: { reject: "database is locked" } } });
    const warned = run.page.waitForEvent("console", (m) => m.text().startsWith("Failed to load servers:"));
    await run.load();
    const message = await warned;
    assert.deepEqual([message.type(), message.text()], ["warning", "Failed to load servers: database is locked"]);
    assert.equal(await waitForApp(run.page), "0/0 online");
    await run.page.getByRole("button", { name: "Add Your First Server" }).waitFor();
    assert.deepEqual(await run.finish(), []);
  });

  it("loads its fonts from its own files, only the subsets the text needs", async () => {
    const run = await openPage();
    await run.load();
    await waitForApp(run.page);
    const loaded = await run.page.evaluate(async () => {
      // Font loads start when text is laid out: lay out, let a frame pass, then wait for them.
      void document.body.getBoundingClientRect();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await document.fonts.ready;
      return [...document.fonts]
        .filter((f) => f.status === "loaded")
        .map((f) => `${f.family.replace(/"/g, "")} ${f.weight}`);
    });
    for (const face of ["Inter 400", "Inter 600", "JetBrains Mono 400"]) {
      assert.ok(loaded.includes(face), `${face} not loaded (loaded: ${loaded.join(", ")})`);
    }
    const fontFiles = run.requests.filter((u) => /\.woff2?$/.test(u)).map((u) => new URL(u).pathname);
    assert.ok(fontFiles.length >= 3, `font files fetched: ${fontFiles.join(", ")}`);
    for (const file of fontFiles) {
      assert.match(file, /^\/assets\/(inter|jetbrains-mono)-latin-\d00-normal-[\w-]+\.woff2$/);
    }
    assert.deepEqual(await run.finish(), []);
  });

  it("keeps the event module, the sample backend, the terminal and the pattern engine out of start-up", async () => {
    const run = await openPage();
    await run.load();
    await waitForApp(run.page);
    assert.deepEqual(run.requests.filter((u) => u.includes("/assets/event-")), []);
    // Nor does the page behind the shell's bridge ever load the sample backend.
    assert.deepEqual(run.requests.filter((u) => u.includes("/assets/sampleBackend-")), []);
    assert.deepEqual(run.requests.filter((u) => u.includes("/assets/TerminalWorkspace-")), []);
    assert.deepEqual(run.requests.filter((u) => u.includes("/assets/regexEngine-")), []);
    const scripts = t.site.manifest.files.filter((f) => f.endsWith(".js"));
    const [appScript, eventModule, sampleModule, terminalModule, engineModule] = [
      /^\/assets\/index-/,
      /^\/assets\/event-/,
      /^\/assets\/sampleBackend-/,
      /^\/assets\/TerminalWorkspace-/,
      /^\/assets\/regexEngine-/,
    ].map((pattern) => scripts.find((f) => pattern.test(f)));
    assert.equal(scripts.length, 5, scripts.join(", "));
    const app = readFileSync(join(distDir, appScript), "utf8");
    assert.ok(!app.includes("plugin:event|listen"), "the listen code belongs in the event module");
    assert.ok(app.includes(eventModule.slice("/assets/".length)), "the app script imports the event module");
    assert.ok(!app.includes("web-01"), "the sample servers belong in the sample backend");
    assert.ok(app.includes(sampleModule.slice("/assets/".length)), "the app script imports the sample backend");
    assert.ok(!app.includes("xterm-helper-textarea"), "xterm.js belongs in the terminal module");
    assert.ok(app.includes(terminalModule.slice("/assets/".length)), "the app script imports the terminal module");
    assert.ok(!app.includes("invalid nested repetition operator"), "the pattern engine belongs in a module of its own");
    assert.ok(app.includes(engineModule.slice("/assets/".length)), "the app script imports the pattern engine");
    assert.deepEqual(await run.finish(), []);
  });

  it("forbids text selection except where a view allows it", async () => {
    const run = await openPage();
    await run.load();
    await waitForApp(run.page);
    const select = await run.page.evaluate(() => ({
      body: getComputedStyle(document.body).userSelect,
      title: getComputedStyle(document.querySelector("h1")).userSelect,
      header: getComputedStyle(document.querySelector("header")).userSelect,
      selectable: (() => {
        const probe = document.createElement("span");
        probe.className = "allow-select";
        document.body.append(probe);
        const value = getComputedStyle(probe).userSelect;
        probe.remove();
        return value;
      })(),
    }));
    assert.deepEqual(select, { body: "none", title: "none", header: "none", selectable: "text" });
    assert.deepEqual(await run.finish(), []);
  });

  it("styles the terminal cursor over the terminal's own run-time rules", async () => {
    const run = await openPage();
    await run.load();
    await waitForApp(run.page);
    const styles = await run.page.evaluate(() => {
      // What xterm's DOM renderer adds at run time (an inline style element, as the policy allows).
      const own = document.createElement("style");
      own.textContent = `
        .xterm-dom-renderer-owner-1 .xterm-rows .xterm-cursor.xterm-cursor-block:not(.xterm-cursor-blink)
          { background-color: #ffffff !important; color: #000000 !important; }
        .xterm-dom-renderer-owner-1 .xterm-rows.xterm-focus .xterm-cursor.xterm-cursor-blink.xterm-cursor-block
          { animation: blink_block_1 1s step-end infinite; }
        .xterm .xterm-rows { font-family: monospace; letter-spacing: 2px; }`;
      document.head.append(own);
      document.body.insertAdjacentHTML(
        "beforeend",
        `<div class="xterm xterm-dom-renderer-owner-1 focus"><div class="xterm-screen">
           <div class="xterm-rows xterm-focus"><div>
             <span id="c-blink" class="xterm-cursor xterm-cursor-block xterm-cursor-blink">a</span>
             <span id="c-steady" class="xterm-cursor xterm-cursor-block">b</span>
           </div></div></div></div>
         <div class="xterm xterm-dom-renderer-owner-2"><div class="xterm-rows"><div>
           <span id="c-idle" class="xterm-cursor xterm-cursor-outline">c</span>
         </div></div></div>`,
      );
      const pick = (id) => {
        const s = getComputedStyle(document.getElementById(id));
        return {
          display: s.display,
          background: s.backgroundColor,
          color: s.color,
          animation: s.animationName,
          timing: s.animationTimingFunction,
          outline: `${s.outlineWidth} ${s.outlineStyle} ${s.outlineColor}`,
          opacity: s.opacity,
          zIndex: s.zIndex,
        };
      };
      const rows = getComputedStyle(document.querySelector(".xterm-rows"));
      return {
        blink: pick("c-blink"),
        steady: pick("c-steady"),
        idle: pick("c-idle"),
        font: rows.fontFamily.split(",")[0],
        spacing: rows.letterSpacing,
      };
    });
    assert.equal(styles.font, '"JetBrains Mono"');
    assert.ok(["0px", "normal"].includes(styles.spacing), styles.spacing);
    assert.deepEqual(
      { ...styles.blink, outline: undefined },
      {
        display: "inline-block",
        background: "rgb(56, 189, 248)",
        color: "rgb(15, 23, 42)",
        animation: "veltor-cursor-blink",
        timing: "cubic-bezier(1, 0, 0, 1)",
        outline: undefined,
        opacity: "1",
        zIndex: "5",
      },
    );
    assert.equal(styles.steady.background, "rgb(56, 189, 248)");
    assert.deepEqual(
      { background: styles.idle.background, color: styles.idle.color, animation: styles.idle.animation },
      { background: "rgba(56, 189, 248, 0.45)", color: "rgb(248, 250, 252)", animation: "none" },
    );
    assert.equal(styles.idle.outline, "2px solid rgb(56, 189, 248)");
    assert.equal(styles.idle.opacity, "0.9");
    assert.deepEqual(await run.finish(), []);
  });

  it("runs under the policy: an inline script is refused and reported", async () => {
    const run = await openPage();
    await run.load();
    await waitForApp(run.page);
    const ran = await run.page.evaluate(() => {
      window.__vc_inline = false;
      const s = document.createElement("script");
      s.textContent = "window.__vc_inline = true;";
      document.head.append(s);
      return window.__vc_inline;
    });
    assert.equal(ran, false);
    const problems = await run.finish();
    assert.ok(
      problems.some((p) => p.startsWith("policy violation: script-src")),
      `expected a script-src violation, got: ${problems.join("; ")}`,
    );
  });
});
