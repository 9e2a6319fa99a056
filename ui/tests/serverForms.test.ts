import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { generatedKeyName, usernameForOs } from "../components/AddServerWizard";
import { passwordStrength } from "../components/ChangePasswordDialog";
import { failureLine } from "../components/EditServerDialog";
import { usernameOnBlur } from "../components/serverForm";
import { refusedTestResult, testRefusal } from "../components/testRefusal";
import type { ConnectionTestResult } from "../lib/records";
import { sshCommandLine } from "../views/tabs/DetailsTab";

describe("password strength", () => {
  it.each([
    ["abc", "Weak"],
    ["abcdefgh", "Weak"],
    ["Abcdefgh1", "Medium"],
    ["Abcdefghij12", "Strong"],
    ["Abcdefghij12!", "Very Strong"],
    // An accented letter is a symbol, never one half of the upper/lower pair.
    ["ébcdefgh", "Medium"],
    ["Ébcdefgh", "Medium"],
    ["    ", "Weak"],
  ])("%j rates %s", (password, label) => {
    expect(passwordStrength(password).label).toBe(label);
  });
});

describe("username rules", () => {
  it.each([
    ["windows", "root", "Administrator"],
    ["windows", "ubuntu", "Administrator"],
    ["windows", "deploy", "deploy"],
    ["linux", "Administrator", "root"],
    ["linux", "ubuntu", "ubuntu"],
  ] as const)("choosing %s turns %s into %s", (os, before, after) => {
    expect(usernameForOs(os, before)).toBe(after);
  });

  it("trims on leaving the field and restores root when nothing is left", () => {
    expect(usernameOnBlur("  ops ")).toBe("ops");
    expect(usernameOnBlur("   ")).toBe("root");
  });

  it("names generated keys after the last four digits of the clock", () => {
    expect(generatedKeyName(1765881234567)).toBe("id_ed25519_vc_4567");
  });
});

describe("edit dialog failure line", () => {
  const base: ConnectionTestResult = {
    success: false,
    system_info: null,
    error: null,
    steps: [
      { step: "dns", status: "success", message: "Resolved", timestamp_ms: 1 },
      { step: "tcp", status: "failed", message: "Connecting to TCP port 1...", timestamp_ms: 2 },
    ],
    host_key_verification: "Trusted",
  };

  it("names the diagnostic's reason before the step that was being tried", () => {
    const error = { title: "Connection Refused", message: "Connection refused on 127.0.0.1:1.", likely_causes: [], technical_details: "", can_retry: true };
    expect(failureLine({ ...base, error })).toBe("Connection refused on 127.0.0.1:1.");
    expect(failureLine(base)).toBe("Connecting to TCP port 1...");
    expect(failureLine({ ...base, steps: [] })).toMatch(/^Connection failed\. Please verify/);
  });
});

describe("ssh command line", () => {
  const dir = mkdtempSync(join(tmpdir(), "vc-sshline-"));
  // A stand-in ssh that prints each argument on a line of its own.
  writeFileSync(join(dir, "ssh"), '#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done\n');
  chmodSync(join(dir, "ssh"), 0o755);
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  const wordsOf = (line: string) =>
    execFileSync("/bin/sh", ["-c", line], { env: { PATH: `${dir}:/usr/bin:/bin` }, encoding: "utf8" })
      .split("\n")
      .slice(0, -1);

  it.each([
    [{ username: "root", host: "10.0.0.1", port: 22, key_path: null }, "ssh root@10.0.0.1", ["root@10.0.0.1"]],
    [
      { username: "ops", host: "web", port: 2222, key_path: "/k/id" },
      "ssh ops@web -p 2222 -i /k/id",
      ["ops@web", "-p", "2222", "-i", "/k/id"],
    ],
    // ssh takes an IPv6 address bare in user@host.
    [{ username: "ops", host: "[::1]", port: 2222, key_path: null }, "ssh ops@::1 -p 2222", ["ops@::1", "-p", "2222"]],
    [{ username: "ops", host: "[fe80::1%eth0]", port: 22, key_path: null }, "ssh ops@fe80::1%eth0", ["ops@fe80::1%eth0"]],
    [{ username: "ops", host: "[web]", port: 22, key_path: null }, "ssh 'ops@[web]'", ["ops@[web]"]],
  ])("%j reads %s", (server, line, words) => {
    expect(sshCommandLine(server)).toBe(line);
    expect(wordsOf(line)).toEqual(words);
  });

  it.each([
    ["/tmp/my keys/it's $HOME `id` \\n;rm -rf x", "ops"],
    ["~/.ssh/id_rsa", "ops"],
    ["/k", "$(touch /tmp/vc-pwned)"],
  ])("passes key %j and user %j through a shell unchanged", (keyPath, username) => {
    const line = sshCommandLine({ username, host: "h", port: 22, key_path: keyPath });
    expect(wordsOf(line)).toEqual([`${username}@h`, "-i", keyPath]);
  });

  it("puts a destination that reads as an option after the end of the options", () => {
    const line = sshCommandLine({ username: "-oProxyCommand=sh -c id", host: "h", port: 2200, key_path: "/k" });
    expect(wordsOf(line)).toEqual(["-p", "2200", "-i", "/k", "--", "-oProxyCommand=sh -c id@h"]);
  });
});

describe("a refused connection test", () => {
  const form = { host: "db.example.org", port: 70000, username: "ops" };
  it("names the field the backend refused, and keeps the backend's words as the details", () => {
    const cases: Array<[string, unknown, typeof form, string | null, string]> = [
      [
        "a port out of range",
        "invalid args `port` for command `test_ssh_connection`: invalid value: integer `70000`, expected u16",
        form,
        "port",
        "Connection failed: the SSH Port field holds 70000, which is not a port number; enter a whole number from 1 to 65535.",
      ],
      [
        "an empty host",
        "invalid args `host` for command `test_ssh_connection`: invalid type: null, expected a string",
        { ...form, host: "" },
        "host",
        "Connection failed: the Hostname / IP field is empty; enter the server's host name or IP address.",
      ],
      ["a host ssh would not take", "Invalid SSH host.", { ...form, host: "a b" }, "host", 'Connection failed: the Hostname / IP field holds "a b", which is not a host name or IP address.'],
      ["a user ssh would not take", { message: "Invalid SSH username." }, { ...form, username: "-x" }, "username", 'Connection failed: the SSH Username field holds "-x", which is not a user name.'],
      ["anything else", "Failed to store secret", form, null, "Connection failed: Failed to store secret"],
    ];
    for (const [what, error, tested, field, message] of cases) {
      const refusal = testRefusal(error, tested);
      expect(refusal, what).toEqual({ field, message, details: typeof error === "string" ? error : (error as { message: string }).message });
      const result = refusedTestResult(refusal);
      expect(result.success, what).toBe(false);
      expect(failureLine(result), what).toBe(message);
      expect(result.error?.technical_details, what).toBe(refusal.details);
    }
  });
});
