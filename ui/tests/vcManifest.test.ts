import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { buildManifest, hashSource } from "../tools/vcManifest";

const LAZY = ["/assets/event-B.js", "/assets/sampleBackend-E.js", "/assets/TerminalWorkspace-F.js", "/assets/regexEngine-G.js"];

let dir: string;

function put(path: string, content: string) {
  const full = join(dir, path);
  mkdirSync(join(full, ".."), { recursive: true });
  writeFileSync(full, content);
}

beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), "vc-manifest-"));
  put("index.html", '<html><head><script type="module" src="/assets/index-A.js"></script></head></html>');
  put("assets/index-A.js", "console.log(1)");
  put("assets/event-B.js", "");
  put("assets/sampleBackend-E.js", "export {}");
  put("assets/TerminalWorkspace-F.js", "export const t = 1");
  put("assets/regexEngine-G.js", "export const r = 1");
  put("assets/index-C.css", "body{}");
  put("favicon.png", "png");
  put("vc-manifest.json", "{}");
});

afterEach(() => rmSync(dir, { recursive: true, force: true }));

describe("vc-manifest", () => {
  it("hashes in the policy's hash-source form", () => {
    expect(hashSource(Buffer.from(""))).toBe("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  });

  it("lists the app script, then the modules it loads later in their order, and every file but itself, sorted", () => {
    const m = buildManifest(dir, "/assets/index-A.js", LAZY);
    expect(m.script_hashes).toEqual([
      hashSource(Buffer.from("console.log(1)")),
      hashSource(Buffer.from("")),
      hashSource(Buffer.from("export {}")),
      hashSource(Buffer.from("export const t = 1")),
      hashSource(Buffer.from("export const r = 1")),
    ]);
    expect(m.page_hashes).toEqual({ "/index.html": [] });
    expect(m.files).toEqual([
      "/assets/TerminalWorkspace-F.js",
      "/assets/event-B.js",
      "/assets/index-A.js",
      "/assets/index-C.css",
      "/assets/regexEngine-G.js",
      "/assets/sampleBackend-E.js",
      "/favicon.png",
      "/index.html",
    ]);
  });

  it("refuses an inline script in the entry page", () => {
    put("index.html", "<html><script>alert(1)</script></html>");
    expect(() => buildManifest(dir, "/assets/index-A.js", LAZY)).toThrow(
      /inline script/,
    );
  });

  it("refuses a script outside the asset set", () => {
    put("assets/vendor-D.js", "");
    expect(() => buildManifest(dir, "/assets/index-A.js", LAZY)).toThrow(
      /unexpected script/,
    );
  });
});
