import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BackendClientType } from "../lib/backendClient";
import type { AppSettings } from "../lib/records";
import { DEFAULT_APP_SETTINGS } from "../lib/records";
import { FakeBridge } from "./fakeBridge";
import { serverRecord } from "./serverRecord";

let bridge: FakeBridge;
let client: BackendClientType;

async function loadClient(withBridge: boolean): Promise<BackendClientType> {
  vi.resetModules();
  vi.unstubAllGlobals();
  if (withBridge) vi.stubGlobal("window", { __VC_BRIDGE__: bridge });
  return (await import("../lib/backendClient")).BackendClient;
}

const server = serverRecord("s1", {
  name: "web",
  host: "10.0.0.5",
  os_type: "linux",
  created_at: "2026-01-01T00:00:00.000Z",
});
const settings: AppSettings = { ...DEFAULT_APP_SETTINGS, theme: "light" };

type Case = [string, (c: BackendClientType) => Promise<unknown>, string, Record<string, unknown>];

// Every command the client speaks, with the argument object it must send (defaults filled in and
// empty optional texts sent as null).
const cases: Case[] = [
  ["ping", (c) => c.ping(), "ping", {}],
  ["getServers", (c) => c.getServers(), "get_servers", {}],
  ["saveServer", (c) => c.saveServer(server), "save_server", { server }],
  ["deleteServer", (c) => c.deleteServer("s1"), "delete_server", { id: "s1" }],
  ["getAppSettings", (c) => c.getAppSettings(), "get_app_settings", {}],
  ["updateAppSettings", (c) => c.updateAppSettings(settings), "update_app_settings", { settings }],
  ["storeSecret", (c) => c.storeSecret("server_s1_pwd", "pw"), "store_secret", { keyRef: "server_s1_pwd", secret: "pw" }],
  ["hasSecret", (c) => c.hasSecret("k"), "has_secret", { keyRef: "k" }],
  ["deleteSecret", (c) => c.deleteSecret("k"), "delete_secret", { keyRef: "k" }],
  ["listKnownHosts", (c) => c.listKnownHosts(), "list_known_hosts", {}],
  ["trustHostKey", (c) => c.trustHostKey("h", 2222, "ssh-ed25519", "SHA256:x"), "trust_host_key", { host: "h", port: 2222, keyType: "ssh-ed25519", fingerprint: "SHA256:x" }],
  ["removeKnownHost", (c) => c.removeKnownHost("h", 22), "remove_known_host", { host: "h", port: 22 }],
  ["discoverSshKeys", (c) => c.discoverSshKeys(), "discover_ssh_keys", {}],
  ["generateSshKey", (c) => c.generateSshKey("id_new", "me@host", "secret"), "generate_ssh_key", { filename: "id_new", comment: "me@host", passphrase: "secret" }],
  ["generateSshKey empty passphrase", (c) => c.generateSshKey("id_new", "me@host", ""), "generate_ssh_key", { filename: "id_new", comment: "me@host", passphrase: null }],
  ["generateSshKey no passphrase", (c) => c.generateSshKey("id_new", "c"), "generate_ssh_key", { filename: "id_new", comment: "c", passphrase: null }],
  ["testSshConnection full", (c) => c.testSshConnection("h", 22, "u", "private_key", "~/.ssh/id", "pw", "s1"), "test_ssh_connection", { host: "h", port: 22, username: "u", authType: "private_key", keyPath: "~/.ssh/id", password: "pw", serverId: "s1" }],
  ["testSshConnection empty", (c) => c.testSshConnection("h", 22, "u", "agent", "", "", undefined), "test_ssh_connection", { host: "h", port: 22, username: "u", authType: "agent", keyPath: null, password: null, serverId: null }],
  ["createPtySession", (c) => c.createPtySession("t1", "s1", 120, 40, "web"), "create_pty_session", { tabId: "t1", serverId: "s1", cols: 120, rows: 40, title: "web" }],
  ["sendTerminalInput", (c) => c.sendTerminalInput("t1", "ls\r"), "write_pty_input", { tabId: "t1", data: "ls\r" }],
  ["closePtySession", (c) => c.closePtySession("t1"), "close_pty_session", { tabId: "t1" }],
  ["resizePtySession", (c) => c.resizePtySession("t1", 80, 24), "resize_pty_session", { tabId: "t1", cols: 80, rows: 24 }],
  ["checkTerminalSafety", (c) => c.checkTerminalSafety("rm -rf /"), "check_terminal_safety", { command: "rm -rf /" }],
  ["getLiveMetrics", (c) => c.getLiveMetrics("s1"), "get_live_metrics", { serverId: "s1" }],
  ["queryMetricsHistory default", (c) => c.queryMetricsHistory("s1"), "query_metrics_history", { serverId: "s1", limit: 60 }],
  ["queryMetricsHistory limit", (c) => c.queryMetricsHistory("s1", 5), "query_metrics_history", { serverId: "s1", limit: 5 }],
  ["getProcesses", (c) => c.getProcesses("s1"), "get_processes", { serverId: "s1" }],
  ["killProcess defaults", (c) => c.killProcess("s1", 4242), "kill_process", { serverId: "s1", pid: 4242, signal: 15, force: false }],
  ["killProcess forced", (c) => c.killProcess("s1", 1, 9, true), "kill_process", { serverId: "s1", pid: 1, signal: 9, force: true }],
  ["getLogSources", (c) => c.getLogSources(), "get_log_sources", {}],
  ["getLogs defaults", (c) => c.getLogs("s1"), "get_logs", { serverId: "s1", source: "journald", limit: 100, filterLevel: null, search: null }],
  ["getLogs empty texts", (c) => c.getLogs("s1", "syslog", 20, "", ""), "get_logs", { serverId: "s1", source: "syslog", limit: 20, filterLevel: null, search: null }],
  ["getLogs filters", (c) => c.getLogs("s1", "dmesg", 10, "ERROR", "usb"), "get_logs", { serverId: "s1", source: "dmesg", limit: 10, filterLevel: "ERROR", search: "usb" }],
  ["getAccessHistory default", (c) => c.getAccessHistory("s1"), "get_access_history", { serverId: "s1", limit: 50 }],
  ["getSecurityAudit", (c) => c.getSecurityAudit("s1"), "get_security_audit", { serverId: "s1" }],
  ["execSshCommand empty cwd", (c) => c.execSshCommand("s1", "uptime", ""), "exec_ssh_command", { serverId: "s1", command: "uptime", cwd: null }],
  ["execSshCommand cwd", (c) => c.execSshCommand("s1", "ls", "/var/log"), "exec_ssh_command", { serverId: "s1", command: "ls", cwd: "/var/log" }],
  ["getSystemInfo", (c) => c.getSystemInfo("s1"), "get_system_info", { serverId: "s1" }],
  ["rebootServer", (c) => c.rebootServer("s1"), "reboot_server", { serverId: "s1" }],
  ["stopServer", (c) => c.stopServer("s1"), "stop_server", { serverId: "s1" }],
  ["getServices", (c) => c.getServices("s1"), "get_services", { serverId: "s1" }],
  ["manageService", (c) => c.manageService("s1", "nginx.service", "restart"), "manage_service", { serverId: "s1", serviceName: "nginx.service", action: "restart" }],
  ["listDirectory", (c) => c.listDirectory("s1", "~"), "list_directory", { serverId: "s1", dirPath: "~" }],
  ["readFileContent", (c) => c.readFileContent("s1", "/etc/hosts"), "read_file_content", { serverId: "s1", filePath: "/etc/hosts" }],
  ["saveFileContent", (c) => c.saveFileContent("s1", "/tmp/a", "x\n"), "save_file_content", { serverId: "s1", filePath: "/tmp/a", content: "x\n" }],
  ["saveFileContent expected", (c) => c.saveFileContent("s1", "/tmp/a", "x\n", "ab12"), "save_file_content", { serverId: "s1", filePath: "/tmp/a", content: "x\n", expectedSha256: "ab12" }],
  ["uploadFileContent", (c) => c.uploadFileContent("s1", "/tmp/b", "AA=="), "upload_file_content", { serverId: "s1", remotePath: "/tmp/b", base64Data: "AA==" }],
  ["changeServerPassword defaults", (c) => c.changeServerPassword("s1", "ops", "new-pw"), "change_server_password", { serverId: "s1", targetUsername: "ops", currentPassword: null, newPassword: "new-pw", updateSavedCredentials: true }],
  ["changeServerPassword full", (c) => c.changeServerPassword("s1", "ops", "new-pw", "old-pw", false), "change_server_password", { serverId: "s1", targetUsername: "ops", currentPassword: "old-pw", newPassword: "new-pw", updateSavedCredentials: false }],
  ["fileAction empty dest", (c) => c.fileAction("s1", "delete", "/tmp/x", ""), "file_action", { serverId: "s1", action: "delete", path: "/tmp/x", dest: null }],
  ["fileAction dest", (c) => c.fileAction("s1", "copy", "/a", "/b"), "file_action", { serverId: "s1", action: "copy", path: "/a", dest: "/b" }],
  ["getNetworkOverview", (c) => c.getNetworkOverview("s1"), "get_network_overview", { serverId: "s1" }],
  ["runNetworkDiagnostic", (c) => c.runNetworkDiagnostic("s1", "ping", "example.org"), "run_network_diagnostic", { serverId: "s1", tool: "ping", target: "example.org" }],
];

beforeEach(async () => {
  bridge = new FakeBridge();
  client = await loadClient(true);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("BackendClient over the desktop bridge", () => {
  const rows = cases.map(([name, run, command, args]) => ({ name, run, command, args }));
  it.each(rows)("$name sends $command", async ({ run, command, args }) => {
    await run(client);
    expect(bridge.calls).toHaveLength(1);
    const call = bridge.calls[0]!;
    expect(call.cmd).toBe(command);
    expect(call.args).toStrictEqual(args);
    expect(Object.keys(call.args!)).toEqual(Object.keys(args));
    expect(call.options).toBeUndefined();
  });

  it("covers all 42 commands and every method", () => {
    const commands = new Set(cases.map((c) => c[2]));
    expect(commands.size).toBe(42);
    const methods = new Set(cases.map((c) => c[0].split(" ")[0]));
    const expected = Object.keys(client).filter((m) => m !== "listenTerminalOutput" && m !== "openExternalLink");
    expect([...methods].sort()).toEqual(expected.sort());
  });

  it("hands web, mail and phone links to the shell and nothing else", async () => {
    const cases: Array<[string, boolean]> = [
      ["https://example.org/docs", true],
      ["http://example.org", true],
      ["mailto:ops@example.org", true],
      ["tel:+15550100", true],
      ["javascript:alert(1)", false],
      ["file:///etc/passwd", false],
      ["rdp://full%20address=s:host", false],
    ];
    for (const [uri, opened] of cases) {
      bridge.calls.length = 0;
      client.openExternalLink(uri);
      expect(bridge.calls, uri).toEqual(opened ? [{ cmd: "plugin:shell|open", args: { path: uri }, options: undefined }] : []);
    }
  });

  it("hands back the answer unchanged", async () => {
    const answer = [server];
    bridge.replies.set("get_servers", () => answer);
    await expect(client.getServers()).resolves.toBe(answer);
    bridge.replies.set("ping", () => "pong");
    await expect(client.ping()).resolves.toBe("pong");
  });

  it("rejects with the backend's text and adds nothing", async () => {
    bridge.replies.set("get_live_metrics", () => {
      throw "Server not found";
    });
    await expect(client.getLiveMetrics("nope")).rejects.toBe("Server not found");
    const shellError = { message: "unknown field" };
    bridge.replies.set("save_server", () => {
      throw shellError;
    });
    await expect(client.saveServer(server)).rejects.toBe(shellError);
  });

  it("leaves calls independent: a pending one does not hold back another", async () => {
    let release: (v: unknown) => void = () => {};
    bridge.replies.set("get_processes", () => new Promise((r) => (release = r)));
    bridge.replies.set("ping", () => "pong");
    const slow = client.getProcesses("s1");
    await expect(client.ping()).resolves.toBe("pong");
    release([]);
    await expect(slow).resolves.toEqual([]);
  });
});

describe("invokeCommand", () => {
  it("sends an empty object when no arguments are given", async () => {
    vi.resetModules();
    vi.stubGlobal("window", { __VC_BRIDGE__: bridge });
    const { invokeCommand } = await import("../lib/bridge");
    await invokeCommand("get_servers");
    expect(bridge.calls[0]).toStrictEqual({ cmd: "get_servers", args: {}, options: undefined });
  });
});

describe("terminal output subscription", () => {
  it("registers a lasting callback and listens to every source", async () => {
    const unsubscribe = await client.listenTerminalOutput(() => {});
    expect(bridge.calls).toHaveLength(1);
    const listen = bridge.calls[0]!;
    expect(listen.cmd).toBe("plugin:event|listen");
    expect(listen.args).toStrictEqual({
      event: "terminal-output",
      target: { kind: "Any" },
      handler: [...bridge.callbacks.keys()][0],
    });
    const eventId = [...bridge.listeners.keys()][0]!;
    await unsubscribe();
    expect(bridge.unregistered).toEqual([["terminal-output", eventId]]);
    expect(bridge.calls[1]).toStrictEqual({
      cmd: "plugin:event|unlisten",
      args: { event: "terminal-output", eventId },
      options: undefined,
    });
  });

  it("delivers to two subscriptions and stops only the one undone", async () => {
    const first: string[] = [];
    const second: string[] = [];
    const undoFirst = await client.listenTerminalOutput((tab, data) => first.push(`${tab}:${data}`));
    await client.listenTerminalOutput((tab, data) => second.push(`${tab}:${data}`));

    bridge.deliver("t1", "hello");
    bridge.deliver("t2", "world");
    expect(first).toEqual(["t1:hello", "t2:world"]);
    expect(second).toEqual(["t1:hello", "t2:world"]);

    const pending = undoFirst();
    // Removal is immediate, before the shell answers the unlisten.
    bridge.deliver("t1", "late");
    await pending;
    bridge.deliver("t1", "later");
    expect(first).toEqual(["t1:hello", "t2:world"]);
    expect(second).toEqual(["t1:hello", "t2:world", "t1:late", "t1:later"]);
  });

  it("hands on the change of the session an event reports, and null for plain output", async () => {
    const seen: unknown[] = [];
    await client.listenTerminalOutput((tab, data, session) => seen.push([tab, data, session]));
    bridge.deliver("t1", "out");
    bridge.deliver("t1", "", { state: "connected", reason: null });
    bridge.deliver("t1", "[closed]", { state: "ended", reason: "exit code 0" });
    expect(seen).toEqual([
      ["t1", "out", null],
      ["t1", "", { state: "connected", reason: null }],
      ["t1", "[closed]", { state: "ended", reason: "exit code 0" }],
    ]);
  });

  it("never calls an undone handler even if the bridge keeps delivering", async () => {
    bridge.keepDeliveringAfterRemoval = true;
    const seen: string[] = [];
    const undo = await client.listenTerminalOutput((_tab, data) => seen.push(data));
    bridge.deliver("t1", "a");
    await undo();
    await undo(); // a second call is harmless and sends nothing more
    bridge.deliver("t1", "b");
    expect(seen).toEqual(["a"]);
    expect(bridge.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });

  it("rejects with the shell's failure when listening fails", async () => {
    const failing = new FakeBridge();
    failing.invoke = (cmd) =>
      cmd === "plugin:event|listen" ? Promise.reject("event listen refused") : Promise.resolve(null);
    bridge = failing;
    const c = await loadClient(true);
    await expect(c.listenTerminalOutput(() => {})).rejects.toBe("event listen refused");
  });
});

describe("without a desktop bridge", () => {
  beforeEach(async () => {
    client = await loadClient(false);
  });

  it("answers from the in-page sample backend", async () => {
    expect((await import("../lib/bridge")).hasDesktopBridge).toBe(false);
    await expect(client.ping()).resolves.toBe("pong");
    await expect(client.getAppSettings()).resolves.toEqual(DEFAULT_APP_SETTINGS);
    const servers = await client.getServers();
    expect(servers.length).toBeGreaterThan(0);
    await expect(client.getLiveMetrics("missing")).rejects.toBe("Server not found");
    await expect(client.killProcess(servers[0]!.id, 1)).rejects.toBe(
      "Safety Guard: Refusing to kill PID 1 (system init/kernel) without override.",
    );
    await expect(client.manageService(servers[0]!.id, "x", "explode")).rejects.toBe(
      "Invalid service action: explode",
    );
  });

  it("keeps what the page saves for the life of the page", async () => {
    await client.saveServer(server);
    expect((await client.getServers()).map((s) => s.id)).toContain("s1");
    await client.updateAppSettings(settings);
    await expect(client.getAppSettings()).resolves.toEqual(settings);
    await client.storeSecret("k", "v");
    await expect(client.hasSecret("k")).resolves.toBe(true);
    await client.deleteSecret("k");
    await expect(client.hasSecret("k")).resolves.toBe(false);
  });

  it("streams sample terminal output until unsubscribed", async () => {
    const seen: string[] = [];
    const undo = await client.listenTerminalOutput((tab) => seen.push(tab));
    const [first] = await client.getServers();
    await client.createPtySession("tab-a", first!.id, 80, 24, "t");
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual(["tab-a"]);
    await undo();
    await client.sendTerminalInput("tab-a", "x");
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual(["tab-a"]);
  });
});
