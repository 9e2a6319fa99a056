// A tiny static server for the built page, on a free loopback port. It serves only the files the
// desktop shell would embed, with the shell's lookup order and the same content security policy
// header on HTML responses.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".json": "application/json",
};

export function contentSecurityPolicy(manifest, pageKey) {
  const hashes = [...manifest.script_hashes, ...(manifest.page_hashes[pageKey] ?? [])];
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(" ")}`,
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    "img-src 'self' data:",
    "connect-src 'self' ipc: http://localhost:1420",
  ].join("; ");
}

function lookup(files, rawPath) {
  let path = decodeURIComponent(rawPath.split("?")[0]);
  if (path.endsWith("/")) path = path.slice(0, -1);
  if (path === "") path = "index.html";
  const key = path.startsWith("/") ? path : `/${path}`;
  for (const candidate of [key, `${key}.html`, `${key}/index.html`, "/index.html"]) {
    if (files.has(candidate)) return candidate;
  }
  return null;
}

export async function startServer(distDir) {
  const manifest = JSON.parse(readFileSync(join(distDir, "vc-manifest.json"), "utf8"));
  const files = new Set(manifest.files);
  const server = createServer((req, res) => {
    const key = lookup(files, req.url ?? "/");
    if (key === null) {
      res.writeHead(404).end();
      return;
    }
    const ext = key.slice(key.lastIndexOf("."));
    const headers = { "Content-Type": TYPES[ext] ?? "application/octet-stream", "Cache-Control": "no-store" };
    if (ext === ".html") headers["Content-Security-Policy"] = contentSecurityPolicy(manifest, key);
    res.writeHead(200, headers).end(readFileSync(join(distDir, key)));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    manifest,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
