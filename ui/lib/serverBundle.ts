// The configuration file that "Export Configuration" writes and "Import Configuration" reads: the
// saved server records, nothing secret (passwords and passphrases stay in the vault).
import type { AuthType, ServerConfig } from "./records";

export const BUNDLE_KIND = "veltor-console-servers";
export const BUNDLE_VERSION = 1;

export interface ServerBundle {
  kind: typeof BUNDLE_KIND;
  version: typeof BUNDLE_VERSION;
  exported_at: string;
  servers: ServerConfig[];
}

export function bundleFileName(now: Date): string {
  const day = now.toISOString().slice(0, 10);
  return `veltor-console-servers-${day}.json`;
}

export function makeBundle(servers: readonly ServerConfig[], now: Date): string {
  const bundle: ServerBundle = {
    kind: BUNDLE_KIND,
    version: BUNDLE_VERSION,
    exported_at: now.toISOString(),
    // Only the record's own fields, in the record's order, whatever else a caller's object holds.
    servers: servers.map(pickServer),
  };
  return `${JSON.stringify(bundle, null, 2)}\n`;
}

function pickServer(s: ServerConfig): ServerConfig {
  return {
    id: s.id,
    name: s.name,
    host: s.host,
    port: s.port,
    username: s.username,
    auth_type: s.auth_type,
    key_path: s.key_path,
    group_name: s.group_name,
    color_tag: s.color_tag,
    pinned: s.pinned,
    os_type: s.os_type,
    created_at: s.created_at,
    last_accessed_at: s.last_accessed_at,
  };
}

export type BundleReading = { ok: true; servers: ServerConfig[] } | { ok: false; error: string };

const AUTH_TYPES: readonly AuthType[] = ["private_key", "password", "agent"];
// RFC 3339 UTC as the store writes it and the page sends it (fraction optional).
const TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/;

// C0, DEL and C1: what a terminal acts on instead of drawing.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
// Characters that draw nothing or turn the text's direction: with them one host looks like another.
const INVISIBLE = /[\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/;

type Check = (value: unknown) => boolean;
const text: Check = (v) => typeof v === "string";
const nonEmpty: Check = (v) => typeof v === "string" && v.trim() !== "";
const textOrNull: Check = (v) => v === null || typeof v === "string";
const time: Check = (v) => typeof v === "string" && TIME.test(v) && !Number.isNaN(Date.parse(v));

const FIELDS: ReadonlyArray<[keyof ServerConfig, Check, string]> = [
  ["id", nonEmpty, "a non-empty text"],
  ["name", text, "a text"],
  ["host", nonEmpty, "a non-empty text"],
  ["port", (v) => Number.isInteger(v) && (v as number) >= 1 && (v as number) <= 65535, "a port number (1 to 65535)"],
  ["username", nonEmpty, "a non-empty text"],
  ["auth_type", (v) => (AUTH_TYPES as readonly unknown[]).includes(v), '"private_key", "password" or "agent"'],
  ["key_path", textOrNull, "a text or null"],
  ["group_name", textOrNull, "a text or null"],
  ["color_tag", textOrNull, "a text or null"],
  ["pinned", (v) => typeof v === "boolean", "true or false"],
  ["os_type", textOrNull, "a text or null"],
  ["created_at", time, "a UTC time"],
  ["last_accessed_at", (v) => v === null || time(v), "a UTC time or null"],
];

// Reads a configuration file. Everything is checked before anything is saved, so a file that is
// wrong anywhere is refused whole.
export function readBundle(fileText: string): BundleReading {
  let parsed: unknown;
  try {
    parsed = JSON.parse(fileText);
  } catch {
    return { ok: false, error: "The file is not valid JSON." };
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) {
    return { ok: false, error: "The file is not a Veltor Console configuration." };
  }
  const bundle = parsed as Record<string, unknown>;
  if (bundle.kind !== BUNDLE_KIND || !Array.isArray(bundle.servers)) {
    return { ok: false, error: "The file is not a Veltor Console configuration." };
  }
  if (bundle.version !== BUNDLE_VERSION) {
    return { ok: false, error: `Unsupported configuration version: ${String(bundle.version)}.` };
  }
  const servers: ServerConfig[] = [];
  const ids = new Set<string>();
  for (const [index, entry] of bundle.servers.entries()) {
    const where = `Server ${index + 1}`;
    if (!entry || typeof entry !== "object" || Array.isArray(entry)) {
      return { ok: false, error: `${where} is not a server record.` };
    }
    const record = entry as Record<string, unknown>;
    for (const [field, check, expected] of FIELDS) {
      if (!(field in record)) return { ok: false, error: `${where} has no "${field}".` };
      if (!check(record[field])) return { ok: false, error: `${where}: "${field}" must be ${expected}.` };
    }
    const server = pickServer(record as unknown as ServerConfig);
    // Host and user name reach terminals as they are; the backend refuses these too.
    for (const field of ["host", "username", "name"] as const) {
      if (CONTROL.test(server[field])) return { ok: false, error: `${where}: "${field}" must not contain control characters.` };
    }
    if (INVISIBLE.test(server.host)) {
      return { ok: false, error: `${where}: "host" must not contain invisible or direction-changing characters.` };
    }
    if (ids.has(server.id)) return { ok: false, error: `${where} repeats the id "${server.id}".` };
    ids.add(server.id);
    servers.push(server);
  }
  return { ok: true, servers };
}

// What an import does with a file's records, given the ids already saved. A record never replaces
// a saved server: its saved password stays under that id, and the next connection would send it to
// whatever host the file names. So a record whose id exists is skipped, and only new ones are saved.
export interface ImportPlan {
  save: ServerConfig[];
  skipped: ServerConfig[];
}

export function planImport(records: readonly ServerConfig[], savedIds: Iterable<string>): ImportPlan {
  const saved = new Set(savedIds);
  const plan: ImportPlan = { save: [], skipped: [] };
  for (const record of records) (saved.has(record.id) ? plan.skipped : plan.save).push(record);
  return plan;
}

function servers(n: number): string {
  return `${n} ${n === 1 ? "server" : "servers"}`;
}

function skippedSentence(n: number): string {
  return n === 1 ? "1 already existed and was skipped." : `${n} already existed and were skipped.`;
}

// The import's closing message: how many were saved, how many skipped, and why it stopped early.
export function importResultText(plan: ImportPlan, saved: number, failure: string | null): string {
  const skipped = plan.skipped.length;
  if (failure !== null) {
    const stopped = `Import stopped after ${saved} of ${servers(plan.save.length)}: ${failure}`;
    return skipped === 0 ? stopped : `${stopped} ${skippedSentence(skipped)}`;
  }
  return skipped === 0 ? `Imported ${servers(saved)}.` : `Imported ${servers(saved)}; ${skippedSentence(skipped)}`;
}
