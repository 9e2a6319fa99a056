import type { FileEntryItem } from "../../lib/records";

// Each file is read whole into the page and travels as one Base64 text in one request (a third
// larger than the file), which the backend's request limit must still hold.
export const MAX_UPLOAD_BYTES = 32 * 1024 * 1024;

export function homePath(username: string): string {
  return username === "root" ? "/root" : `/home/${username}`;
}

export function parentPath(path: string): string | null {
  if (path === "/" || path === "") return null;
  const parts = path.split("/").filter((p) => p !== "");
  parts.pop();
  return parts.length === 0 ? "/" : `/${parts.join("/")}`;
}

export function joinPath(dir: string, name: string): string {
  const base = dir.endsWith("/") ? dir.slice(0, -1) : dir;
  return `${base}/${name}`;
}

// The comparison a plain localeCompare makes, with its collator built once rather than looked up
// for each of the tens of thousands of comparisons a big directory takes.
const names = new Intl.Collator();

export function sortEntries(entries: readonly FileEntryItem[]): FileEntryItem[] {
  return [...entries].sort((a, b) => {
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    return names.compare(a.name, b.name);
  });
}

export function filterEntries(entries: readonly FileEntryItem[], filter: string): FileEntryItem[] {
  const needle = filter.toLowerCase();
  return needle === "" ? [...entries] : entries.filter((e) => e.name.toLowerCase().includes(needle));
}

export function formatFileSize(bytes: number): string {
  if (bytes <= 0) return "0 B";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KiB`;
  if (bytes < 1_073_741_824) return `${(bytes / 1_048_576).toFixed(1)} MiB`;
  return `${(bytes / 1_073_741_824).toFixed(1)} GiB`;
}

export function isArchiveName(name: string): boolean {
  return name.endsWith(".tar.gz") || name.endsWith(".zip");
}

// The standard Base64 of a data URL's bytes: what follows the first comma.
export function base64OfDataUrl(dataUrl: string): string {
  const comma = dataUrl.indexOf(",");
  return comma < 0 ? dataUrl : dataUrl.slice(comma + 1);
}

// The backend's answer to a save whose file changed on the server since it was opened.
export const FILE_CHANGED_ERROR = "File changed on the server since it was opened.";
// Its answer to an upload told not to replace, that found a file at the path.
export const FILE_EXISTS_ERROR = "A file of that name already exists.";

// An entry whose name is not UTF-8 comes with a decoded name that may be another file's (a
// twin holding U+FFFD), so nothing is done to it by that path.
export const NOT_UTF8_NAME = "its name is not UTF-8 text, so it cannot be named exactly here";
export const nameIsExact = (entry: FileEntryItem): boolean => entry.name_is_utf8 !== false;

// The editor's text area knows only "\n": a file's CRLF and lone CR line breaks are shown as
// that, and put back on save.
export function editorText(fileText: string): string {
  return fileText.replace(/\r\n?/g, "\n");
}

interface Line {
  text: string;
  end: string;
}

function linesOf(text: string): Line[] {
  const lines: Line[] = [];
  const breaks = /\r\n|\r|\n/g;
  let start = 0;
  for (let m = breaks.exec(text); m !== null; m = breaks.exec(text)) {
    lines.push({ text: text.slice(start, m.index), end: m[0] });
    start = m.index + m[0].length;
  }
  lines.push({ text: text.slice(start), end: "" });
  return lines;
}

// The text to save for the editor's `edited` text of a file that read `original`: each line the
// user left alone keeps its own line break; a line typed into keeps the break of the line it
// replaces, and a new one gets the break the file uses most.
export function withLineEndings(original: string, edited: string): string {
  if (!original.includes("\r")) return edited;
  const before = linesOf(original);
  const after = edited.split("\n");
  let head = 0;
  while (head < before.length && head < after.length && before[head]!.text === after[head]) head++;
  let tail = 0;
  while (
    tail < before.length - head &&
    tail < after.length - head &&
    before[before.length - 1 - tail]!.text === after[after.length - 1 - tail]
  ) {
    tail++;
  }
  const counts = new Map<string, number>();
  for (const { end } of before) if (end !== "") counts.set(end, (counts.get(end) ?? 0) + 1);
  let usual = "\n";
  for (const [end, n] of counts) if (n > (counts.get(usual) ?? 0)) usual = end;

  const oldMiddle = before.length - head - tail;
  const newMiddle = after.length - head - tail;
  let out = "";
  after.forEach((text, i) => {
    let end: string;
    if (i === after.length - 1) end = "";
    else if (i < head) end = before[i]!.end;
    else if (i >= after.length - tail) end = before[before.length - (after.length - i)]!.end;
    else {
      const j = i - head;
      // The last line of a changed stretch ends as the stretch it replaces ended.
      const k = j === newMiddle - 1 ? oldMiddle - 1 : j < oldMiddle - 1 ? j : -1;
      end = k >= 0 ? before[head + k]!.end : usual;
    }
    out += text + (end === "" && i !== after.length - 1 ? usual : end);
  });
  return out;
}

// The SHA-256 of a text's UTF-8 bytes, as sha256sum prints it. The editor's text is exactly the
// file's bytes (the backend opens only valid UTF-8), so this is the hash of the file as opened.
export async function sha256Hex(text: string): Promise<string> {
  const bytes = new TextEncoder().encode(text);
  // The web crypto digest exists only in a secure context; the page may be served from one that
  // is not, and the check must not silently go away there.
  const digest = globalThis.crypto?.subtle
    ? new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", bytes))
    : sha256(bytes);
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

const K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
  0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
  0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
  0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
  0xc67178f2,
]);

// FIPS 180-4 SHA-256, for where the web crypto digest is not offered.
export function sha256(bytes: Uint8Array): Uint8Array {
  const padded = new Uint8Array(Math.ceil((bytes.length + 9) / 64) * 64);
  padded.set(bytes);
  padded[bytes.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(bytes.length / 0x20000000));
  view.setUint32(padded.length - 4, (bytes.length * 8) >>> 0);
  const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  const w = new Uint32Array(64);
  const rotr = (x: number, n: number) => (x >>> n) | (x << (32 - n));
  for (let block = 0; block < padded.length; block += 64) {
    for (let i = 0; i < 16; i++) w[i] = view.getUint32(block + i * 4);
    for (let i = 16; i < 64; i++) {
      const s0 = rotr(w[i - 15]!, 7) ^ rotr(w[i - 15]!, 18) ^ (w[i - 15]! >>> 3);
      const s1 = rotr(w[i - 2]!, 17) ^ rotr(w[i - 2]!, 19) ^ (w[i - 2]! >>> 10);
      w[i] = w[i - 16]! + s0 + w[i - 7]! + s1;
    }
    let [a, b, c, d, e, f, g, hh] = h as unknown as number[];
    for (let i = 0; i < 64; i++) {
      const t1 = hh! + (rotr(e!, 6) ^ rotr(e!, 11) ^ rotr(e!, 25)) + ((e! & f!) ^ (~e! & g!)) + K[i]! + w[i]!;
      const t2 = (rotr(a!, 2) ^ rotr(a!, 13) ^ rotr(a!, 22)) + ((a! & b!) ^ (a! & c!) ^ (b! & c!));
      hh = g;
      g = f;
      f = e;
      e = (d! + t1) >>> 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) >>> 0;
    }
    const next = [a, b, c, d, e, f, g, hh];
    for (let i = 0; i < 8; i++) h[i] = h[i]! + next[i]!;
  }
  const out = new Uint8Array(32);
  const outView = new DataView(out.buffer);
  for (let i = 0; i < 8; i++) outView.setUint32(i * 4, h[i]!);
  return out;
}

// The path a listing of `dir` gives its entry `name`: "/" + name in the root, else the directory
// without trailing slashes, "/" and the name.
function listedPath(dir: string, name: string): string {
  return `${dir.replace(/\/+$/, "")}/${name}`;
}

// The names of an upload's files that already exist among the entries of the last listing, when
// that listing is of `dir`, where the files go (a listing of another directory tells nothing).
export function uploadsOverExisting(
  files: readonly { name: string }[],
  entries: readonly FileEntryItem[],
  dir: string,
): string[] {
  const taken = new Set(entries.map((e) => e.path));
  return files.filter((f) => taken.has(listedPath(dir, f.name))).map((f) => f.name);
}
