// Writes dist/vc-manifest.json for the desktop shell: the script hashes it adds to the page's
// content security policy and the list of files it embeds. The build fails when the output strays
// from the asset set the shell expects (one app script, the modules it loads later, no inline
// script).
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import type { Plugin } from "vite";

export const MANIFEST_NAME = "vc-manifest.json";

export interface VcManifest {
  script_hashes: string[];
  page_hashes: Record<string, string[]>;
  files: string[];
}

export function hashSource(bytes: Buffer): string {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

function assetKey(outDir: string, file: string): string {
  return "/" + relative(outDir, file).split(sep).join("/");
}

// The modules the app script loads when it needs them, in the order their hashes are listed: the
// event module, the in-page sample backend (only a page without the shell's bridge loads it) and
// the terminal and the logs' pattern engine.
export const LAZY_MODULES = ["event", "sampleBackend", "TerminalWorkspace", "regexEngine"] as const;

export function buildManifest(outDir: string, appScript: string, lazyModules: readonly string[]): VcManifest {
  const files = walk(outDir)
    .map((f) => assetKey(outDir, f))
    .filter((key) => key !== `/${MANIFEST_NAME}`)
    .sort();
  const scripts = files.filter((k) => k.endsWith(".js"));
  const ordered = [appScript, ...lazyModules];
  if (scripts.join() !== [...ordered].sort().join()) {
    throw new Error(`unexpected script assets: ${scripts.join(", ")}`);
  }
  const page = readFileSync(join(outDir, "index.html"), "utf8");
  for (const tag of page.matchAll(/<script\b[^>]*>/g)) {
    if (!/\bsrc=/.test(tag[0])) throw new Error("index.html must not carry an inline script");
  }
  return {
    script_hashes: ordered.map((k) => hashSource(readFileSync(join(outDir, k)))),
    page_hashes: { "/index.html": [] },
    files,
  };
}

export function vcManifest(): Plugin {
  let outDir = "";
  return {
    name: "vc-manifest",
    apply: "build",
    configResolved(config) {
      outDir = join(config.root, config.build.outDir);
    },
    writeBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((o) => o.type === "chunk");
      const entries = chunks.filter((c) => c.isEntry);
      const lazy = LAZY_MODULES.map((name) => chunks.filter((c) => c.isDynamicEntry && c.name === name));
      if (entries.length !== 1 || lazy.some((found) => found.length !== 1)) {
        throw new Error(`expected one app script and one module each of ${LAZY_MODULES.join(", ")}`);
      }
      const manifest = buildManifest(
        outDir,
        "/" + entries[0]!.fileName,
        lazy.map((found) => "/" + found[0]!.fileName),
      );
      writeFileSync(join(outDir, MANIFEST_NAME), JSON.stringify(manifest, null, 2) + "\n");
    },
  };
}
