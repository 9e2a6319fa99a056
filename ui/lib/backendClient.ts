// The UI's only road to the backend: one method per IPC command plus the terminal output
// subscription. It names the command, builds the argument object and hands back the answer as is;
// failures reject with the backend's own text.
import { hasDesktopBridge, invokeCommand } from "./bridge";
import type {
  AccessRecord,
  AppSettings,
  AuthType,
  CommandSafetyCheck,
  ConnectionTestResult,
  DiscoveredKey,
  FileEntryItem,
  KnownHostEntry,
  LiveMetrics,
  LogItem,
  NetworkOverviewReport,
  ProcessItem,
  SecurityAuditReport,
  ServerConfig,
  ServiceUnitItem,
  SshExecResult,
  SystemInfo,
  TerminalOutputEvent,
  TerminalSessionChange,
  TerminalTabInfo,
} from "./records";

// A handler may answer with a promise to hold further delivery until it settles (back-pressure).
// `session` comes with the events that report a change of the tab's session, null on the others.
export type TerminalOutputHandler = (tabId: string, data: string, session: TerminalSessionChange | null) => unknown;
export type Unsubscribe = () => Promise<void>;

// Outside the desktop program (a plain browser) the page talks to an in-page sample backend,
// loaded only then: the desktop program's start-up script does not carry it.
const sampleBackend = () => import("./sampleBackend");

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (hasDesktopBridge) return invokeCommand<T>(command, args);
  return sampleBackend().then((sample) => sample.sampleInvoke<T>(command, args));
}

// Where the vault keeps the SSH password of a server typed in the page.
export const secretKeys = {
  password: (serverId: string) => `server_${serverId}_pwd`,
};

const EXTERNAL = /^(https?:\/\/|mailto:|tel:)/i;

// Opens an address in the system's own handler (the browser for web links) through the desktop
// shell; the window itself never navigates to it. Outside the shell (a plain browser) a new tab
// without access to this page does the same job.
function openExternalLink(uri: string): void {
  if (!EXTERNAL.test(uri)) return;
  if (hasDesktopBridge) {
    invokeCommand("plugin:shell|open", { path: uri }).catch((error: unknown) =>
      console.warn("Could not open link:", error),
    );
    return;
  }
  window.open(uri, "_blank", "noopener,noreferrer");
}

// Optional texts the backend reads as "not given" must travel as null, never as "".
function emptyToNull<T>(value: T | null | undefined): T | null {
  return value ? value : null;
}

async function listenTerminalOutput(handler: TerminalOutputHandler): Promise<Unsubscribe> {
  if (!hasDesktopBridge) return (await sampleBackend()).sampleListenTerminalOutput(handler);
  const { listen } = await import("./event");
  // Delivery stops the moment the caller unsubscribes, whatever is still in flight in the bridge.
  let active = true;
  const unlisten = await listen<TerminalOutputEvent>("terminal-output", (event) => {
    if (active) return handler(event.payload.tab_id, event.payload.data, event.payload.session ?? null);
  });
  return () => {
    if (!active) return Promise.resolve();
    active = false;
    return unlisten();
  };
}

export const BackendClient = {
  openExternalLink,
  ping: () => call<string>("ping"),
  getServers: () => call<ServerConfig[]>("get_servers"),
  saveServer: (server: ServerConfig) => call<null>("save_server", { server }),
  deleteServer: (id: string) => call<null>("delete_server", { id }),
  getAppSettings: () => call<AppSettings>("get_app_settings"),
  updateAppSettings: (settings: AppSettings) => call<null>("update_app_settings", { settings }),
  storeSecret: (keyRef: string, secret: string) => call<null>("store_secret", { keyRef, secret }),
  hasSecret: (keyRef: string) => call<boolean>("has_secret", { keyRef }),
  deleteSecret: (keyRef: string) => call<null>("delete_secret", { keyRef }),
  listKnownHosts: () => call<KnownHostEntry[]>("list_known_hosts"),
  trustHostKey: (host: string, port: number, keyType: string, fingerprint: string) =>
    call<null>("trust_host_key", { host, port, keyType, fingerprint }),
  removeKnownHost: (host: string, port: number) =>
    call<null>("remove_known_host", { host, port }),
  discoverSshKeys: () => call<DiscoveredKey[]>("discover_ssh_keys"),
  generateSshKey: (filename: string, comment: string, passphrase?: string | null) =>
    call<[DiscoveredKey, string]>("generate_ssh_key", {
      filename,
      comment,
      passphrase: emptyToNull(passphrase),
    }),
  testSshConnection: (
    host: string,
    port: number,
    username: string,
    authType: AuthType,
    keyPath?: string | null,
    password?: string | null,
    serverId?: string | null,
  ) =>
    call<ConnectionTestResult>("test_ssh_connection", {
      host,
      port,
      username,
      authType,
      keyPath: emptyToNull(keyPath),
      password: emptyToNull(password),
      serverId: emptyToNull(serverId),
    }),
  listenTerminalOutput,
  createPtySession: (tabId: string, serverId: string, cols: number, rows: number, title: string) =>
    call<TerminalTabInfo>("create_pty_session", { tabId, serverId, cols, rows, title }),
  sendTerminalInput: (tabId: string, data: string) =>
    call<null>("write_pty_input", { tabId, data }),
  closePtySession: (tabId: string) => call<null>("close_pty_session", { tabId }),
  resizePtySession: (tabId: string, cols: number, rows: number) =>
    call<null>("resize_pty_session", { tabId, cols, rows }),
  checkTerminalSafety: (command: string) =>
    call<CommandSafetyCheck>("check_terminal_safety", { command }),
  getLiveMetrics: (serverId: string) => call<LiveMetrics>("get_live_metrics", { serverId }),
  queryMetricsHistory: (serverId: string, limit = 60) =>
    call<LiveMetrics[]>("query_metrics_history", { serverId, limit }),
  getProcesses: (serverId: string) => call<ProcessItem[]>("get_processes", { serverId }),
  killProcess: (serverId: string, pid: number, signal = 15, force = false) =>
    call<string>("kill_process", { serverId, pid, signal, force }),
  getLogSources: () => call<string[]>("get_log_sources"),
  getLogs: (
    serverId: string,
    source = "journald",
    limit = 100,
    filterLevel?: string | null,
    search?: string | null,
  ) =>
    call<LogItem[]>("get_logs", {
      serverId,
      source,
      limit,
      filterLevel: emptyToNull(filterLevel),
      search: emptyToNull(search),
    }),
  getAccessHistory: (serverId: string, limit = 50) =>
    call<AccessRecord[]>("get_access_history", { serverId, limit }),
  getSecurityAudit: (serverId: string) =>
    call<SecurityAuditReport>("get_security_audit", { serverId }),
  execSshCommand: (serverId: string, command: string, cwd?: string | null) =>
    call<SshExecResult>("exec_ssh_command", { serverId, command, cwd: emptyToNull(cwd) }),
  getSystemInfo: (serverId: string) => call<SystemInfo>("get_system_info", { serverId }),
  rebootServer: (serverId: string) => call<string>("reboot_server", { serverId }),
  stopServer: (serverId: string) => call<string>("stop_server", { serverId }),
  getServices: (serverId: string) => call<ServiceUnitItem[]>("get_services", { serverId }),
  manageService: (serverId: string, serviceName: string, action: string) =>
    call<string>("manage_service", { serverId, serviceName, action }),
  listDirectory: (serverId: string, dirPath: string) =>
    call<FileEntryItem[]>("list_directory", { serverId, dirPath }),
  readFileContent: (serverId: string, filePath: string) =>
    call<string>("read_file_content", { serverId, filePath }),
  // With `expectedSha256` (of the text as opened) the backend refuses to replace a file that
  // changed meanwhile, with FILE_CHANGED_ERROR.
  saveFileContent: (serverId: string, filePath: string, content: string, expectedSha256?: string) =>
    call<string>(
      "save_file_content",
      expectedSha256 === undefined ? { serverId, filePath, content } : { serverId, filePath, content, expectedSha256 },
    ),
  // With `replace` false the backend leaves any file it finds at the path, with FILE_EXISTS_ERROR.
  uploadFileContent: (serverId: string, remotePath: string, base64Data: string, replace?: boolean) =>
    call<string>(
      "upload_file_content",
      replace === undefined ? { serverId, remotePath, base64Data } : { serverId, remotePath, base64Data, replace },
    ),
  changeServerPassword: (
    serverId: string,
    targetUsername: string,
    newPassword: string,
    currentPassword?: string | null,
    updateSavedCredentials = true,
  ) =>
    call<string>("change_server_password", {
      serverId,
      targetUsername,
      currentPassword: emptyToNull(currentPassword),
      newPassword,
      updateSavedCredentials,
    }),
  fileAction: (serverId: string, action: string, path: string, dest?: string | null) =>
    call<string>("file_action", { serverId, action, path, dest: emptyToNull(dest) }),
  getNetworkOverview: (serverId: string) =>
    call<NetworkOverviewReport>("get_network_overview", { serverId }),
  runNetworkDiagnostic: (serverId: string, tool: string, target: string) =>
    call<string>("run_network_diagnostic", { serverId, tool, target }),
};

export type BackendClientType = typeof BackendClient;

export { hasDesktopBridge, invokeCommand } from "./bridge";
