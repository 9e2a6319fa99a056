import { describe, expect, it } from "vitest";
import type { ServerConfig } from "../lib/records";
import { makeBundle, readBundle } from "../lib/serverBundle";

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
    ["a port out of range", bundleWith([{ ...SERVER, port: 65536 }]), 'Server 1: "port" must be a port number (0 to 65535).'],
    ["a fractional port", bundleWith([{ ...SERVER, port: 22.5 }]), 'Server 1: "port" must be a port number (0 to 65535).'],
    ["an unknown auth type", bundleWith([{ ...SERVER, auth_type: "kerberos" }]), 'Server 1: "auth_type" must be "private_key", "password" or "agent".'],
    ["a blank host", bundleWith([{ ...SERVER, host: "  " }]), 'Server 1: "host" must be a non-empty text.'],
    ["a local time", bundleWith([{ ...SERVER, created_at: "2026-01-02 03:04:05" }]), 'Server 1: "created_at" must be a UTC time.'],
    ["a pinned text", bundleWith([{ ...SERVER, pinned: "yes" }]), 'Server 1: "pinned" must be true or false.'],
    ["a repeated id", bundleWith([SERVER, { ...SERVER, name: "again" }]), 'Server 2 repeats the id "srv-1".'],
  ])("refuses %s whole", (_what, text, error) => {
    expect(readBundle(text)).toEqual({ ok: false, error });
  });

  it("accepts an empty list", () => {
    expect(readBundle(bundleWith([]))).toEqual({ ok: true, servers: [] });
  });
});
