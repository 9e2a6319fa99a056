// The built asset set, as the desktop shell will embed it.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const distDir = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");

function walk(dir) {
  return readdirSync(dir).flatMap((n) => {
    const full = join(dir, n);
    return statSync(full).isDirectory() ? walk(full) : ["/" + relative(distDir, full)];
  });
}

if (!existsSync(join(distDir, "vc-manifest.json"))) {
  throw new Error("ui/dist is missing: run `npm run build` first");
}
const manifest = JSON.parse(readFileSync(join(distDir, "vc-manifest.json"), "utf8"));
const files = walk(distDir).filter((f) => f !== "/vc-manifest.json").sort();

function pngSize(key) {
  const png = readFileSync(join(distDir, key));
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

describe("asset set", () => {
  it("lists exactly the built files", () => {
    assert.deepEqual(manifest.files, files);
    assert.deepEqual(manifest.page_hashes, { "/index.html": [] });
  });

  it("holds the page, one script, one style sheet, the event module, the sample backend, the terminal module, the pattern engine, the icons and the fonts", () => {
    const other = files.filter((f) => !/\.(woff2?)$/.test(f));
    assert.equal(other.length, 9, other.join(", "));
    assert.deepEqual(other.filter((f) => !f.startsWith("/assets/")), ["/favicon.png", "/icon.png", "/index.html"]);
    const assets = other.filter((f) => f.startsWith("/assets/"));
    for (const pattern of [
      /^\/assets\/index-[\w-]+\.js$/,
      /^\/assets\/index-[\w-]+\.css$/,
      /^\/assets\/event-[\w-]+\.js$/,
      /^\/assets\/sampleBackend-[\w-]+\.js$/,
      /^\/assets\/TerminalWorkspace-[\w-]+\.js$/,
      /^\/assets\/regexEngine-[\w-]+\.js$/,
    ]) {
      assert.equal(assets.filter((f) => pattern.test(f)).length, 1, `${pattern} in ${assets.join(", ")}`);
    }
    const fonts = files.filter((f) => /\.woff2?$/.test(f));
    for (const f of fonts) {
      assert.match(f, /^\/assets\/(inter|jetbrains-mono)-[a-z-]+-\d00-normal-[\w-]+\.woff2?$/);
    }
    assert.equal(fonts.filter((f) => f.includes("/inter-")).length, 56);
    // The smallest JetBrains Mono files travel inside the style sheet instead.
    assert.equal(fonts.filter((f) => f.includes("/jetbrains-mono-")).length, 27);
    const css = readFileSync(join(distDir, other.find((f) => f.endsWith(".css"))), "utf8");
    assert.equal(css.match(/url\(data:font\/woff2?;/g)?.length, 9);
    assert.deepEqual(pngSize("/favicon.png"), [32, 32]);
    assert.deepEqual(pngSize("/icon.png"), [128, 128]);
  });

  it("hashes the app script, then the event module, the sample backend, the terminal module and the pattern engine, as served", () => {
    const hash = (key) => `'sha256-${createHash("sha256").update(readFileSync(join(distDir, key))).digest("base64")}'`;
    const app = files.find((f) => /^\/assets\/index-.*\.js$/.test(f));
    const event = files.find((f) => /^\/assets\/event-.*\.js$/.test(f));
    const sample = files.find((f) => /^\/assets\/sampleBackend-.*\.js$/.test(f));
    const terminal = files.find((f) => /^\/assets\/TerminalWorkspace-.*\.js$/.test(f));
    const engine = files.find((f) => /^\/assets\/regexEngine-.*\.js$/.test(f));
    assert.deepEqual(manifest.script_hashes, [hash(app), hash(event), hash(sample), hash(terminal), hash(engine)]);
  });

  it("names the current script and style sheet in the entry page, with no inline script", () => {
    const html = readFileSync(join(distDir, "index.html"), "utf8");
    assert.match(html, /<html lang="en" class="dark">/);
    const app = files.find((f) => /^\/assets\/index-.*\.js$/.test(f));
    const css = files.find((f) => f.endsWith(".css"));
    assert.ok(html.includes(`<script type="module" crossorigin src="${app}"></script>`));
    assert.ok(html.includes(`href="${css}"`));
    assert.ok(html.includes('<link rel="icon" type="image/png" href="/favicon.png"'));
    assert.equal(html.match(/<script/g).length, 1);
    assert.equal(html.match(/<style>/g).length, 1);
    // Only loading attributes count: the splash's inline SVG names its namespace by URL.
    assert.ok(!/(?:src|href)="https?:\/\//.test(html), "the entry page links nothing from another origin");
  });
});
