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

export function sortEntries(entries: readonly FileEntryItem[]): FileEntryItem[] {
  return [...entries].sort((a, b) => {
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    return a.name.localeCompare(b.name);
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

// The SHA-256 of a text's UTF-8 bytes, as sha256sum prints it. The editor's text is exactly the
// file's bytes (the backend opens only valid UTF-8), so this is the hash of the file as opened.
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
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
