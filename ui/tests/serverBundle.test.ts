import { describe, expect, it } from "vitest";
import type { ServerConfig } from "../lib/records";
import { importResultText, makeBundle, planImport, readBundle } from "../lib/serverBundle";

const SERVER: ServerConfig = {
  id: "srv-1",
  name: "Web <b>1</b>",
  host: "10.0.0.5",
  port: 22,
  username: "ops",
  auth_type: "private_key",
  key_path: "/home/ops/.ssh/id_ed25519",
  group_name: null,
  color_tag: "#38BDF8",
  pinned: true,
  os_type: null,
  created_at: "2026-01-02T03:04:05Z",
  last_accessed_at: "2026-01-03T00:00:00.250Z",
};

const NOW = new Date("2026-12-16T12:00:00Z");

function bundleWith(servers: unknown[], extra: Record<string, unknown> = {}): string {
  return JSON.stringify({ ...JSON.parse(makeBundle([], NOW)), servers, ...extra });
}

describe("configuration file", () => {
  it("reads back what it writes, field for field, and keeps nothing else", () => {
    const withExtra = { ...SERVER, password: "hunter2" } as ServerConfig;
    const text = makeBundle([withExtra, { ...SERVER, id: "srv-2", pinned: false }], NOW);
    expect(text).not.toContain("hunter2");
    const read = readBundle(text);
    expect(read).toEqual({ ok: true, servers: [SERVER, { ...SERVER, id: "srv-2", pinned: false }] });
  });

  it.each([
    ["not JSON", "{", "The file is not valid JSON."],
    ["a bare list", JSON.stringify([SERVER]), "The file is not a Veltor Console configuration."],
    ["another kind", bundleWith([SERVER], { kind: "something-else" }), "The file is not a Veltor Console configuration."],
    ["a later version", bundleWith([SERVER], { version: 2 }), "Unsupported configuration version: 2."],
    ["a record that is not an object", bundleWith([SERVER, 7]), "Server 2 is not a server record."],
    ["a missing field", bundleWith([{ ...SERVER, username: undefined }]), 'Server 1 has no "username".'],
    ["a port out of range", bundleWith([{ ...SERVER, port: 65536 }]), 'Server 1: "port" must be a port number (1 to 65535).'],
    ["a fractional port", bundleWith([{ ...SERVER, port: 22.5 }]), 'Server 1: "port" must be a port number (1 to 65535).'],
    ["an unknown auth type", bundleWith([{ ...SERVER, auth_type: "kerberos" }]), 'Server 1: "auth_type" must be "private_key", "password" or "agent".'],
    ["a blank host", bundleWith([{ ...SERVER, host: "  " }]), 'Server 1: "host" must be a non-empty text.'],
    ["a local time", bundleWith([{ ...SERVER, created_at: "2026-01-02 03:04:05" }]), 'Server 1: "created_at" must be a UTC time.'],
    ["a pinned text", bundleWith([{ ...SERVER, pinned: "yes" }]), 'Server 1: "pinned" must be true or false.'],
    ["a repeated id", bundleWith([SERVER, { ...SERVER, name: "again" }]), 'Server 2 repeats the id "srv-1".'],
    [
      "an escape sequence in a host",
      bundleWith([SERVER, { ...SERVER, id: "srv-2", host: "10.0.0.5\u001b]8;;https://example.invalid\u0007x" }]),
      'Server 2: "host" must not contain control characters.',
    ],
    ["a line break in a user name", bundleWith([{ ...SERVER, username: "ops\nroot" }]), 'Server 1: "username" must not contain control characters.'],
    ["a C1 control in a host", bundleWith([{ ...SERVER, host: "a\u009bb" }]), 'Server 1: "host" must not contain control characters.'],
    ["port 0", bundleWith([{ ...SERVER, port: 0 }]), 'Server 1: "port" must be a port number (1 to 65535).'],
    ["an escape in a name", bundleWith([{ ...SERVER, name: "evil\u001b[2Jname" }]), 'Server 1: "name" must not contain control characters.'],
    ...["\u200b", "\u202e", "\ufeff", "\u2066"].map(
      (c) =>
        [
          `U+${c.codePointAt(0)!.toString(16).toUpperCase()} in a host`,
          bundleWith([{ ...SERVER, host: `10.0.0.5${c}` }]),
          'Server 1: "host" must not contain invisible or direction-changing characters.',
        ] as [string, string, string],
    ),
  ])("refuses %s whole", (_what, text, error) => {
    expect(readBundle(text)).toEqual({ ok: false, error });
  });

  it("accepts an empty list", () => {
    expect(readBundle(bundleWith([]))).toEqual({ ok: true, servers: [] });
  });
});

describe("import plan", () => {
  const a = { ...SERVER, id: "a" };
  const b = { ...SERVER, id: "b" };
  const c = { ...SERVER, id: "c" };

  it("saves only records whose id is not saved yet, in file order", () => {
    expect(planImport([a, b, c], ["b", "x"])).toEqual({ save: [a, c], skipped: [b] });
    expect(planImport([a, b], new Set<string>())).toEqual({ save: [a, b], skipped: [] });
    expect(planImport([a, b], ["a", "b"])).toEqual({ save: [], skipped: [a, b] });
    expect(planImport([], ["a"])).toEqual({ save: [], skipped: [] });
  });

  it.each([
    [[a, b], [], 2, null, "Imported 2 servers."],
    [[a], [], 1, null, "Imported 1 server."],
    [[], [], 0, null, "Imported 0 servers."],
    [[a, b], [c], 2, null, "Imported 2 servers; 1 already existed and was skipped."],
    [[a], [b, c], 1, null, "Imported 1 server; 2 already existed and were skipped."],
    [[], [a, b, c], 0, null, "Imported 0 servers; 3 already existed and were skipped."],
    [[a, b], [], 1, "Invalid host.", "Import stopped after 1 of 2 servers: Invalid host."],
    [[a], [b], 0, "Invalid host.", "Import stopped after 0 of 1 server: Invalid host. 1 already existed and was skipped."],
  ] as const)("says what happened (%#)", (save, skipped, saved, failure, text) => {
    expect(importResultText({ save: [...save], skipped: [...skipped] }, saved, failure)).toBe(text);
  });
});
