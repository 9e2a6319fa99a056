// Stand-in backend for a plain browser (no desktop bridge), so the UI can be looked at and worked on
// without the desktop program. It keeps its state in memory for the life of the page, answers with
// the same record shapes and failure texts as the real commands, and touches no server.
import {
  DEFAULT_APP_SETTINGS,
  type AccessRecord,
  type AppSettings,
  type KnownHostEntry,
  type LiveMetrics,
  type ServerConfig,
  type SystemInfo,
  type TerminalSessionChange,
} from "./records";

type Args = Record<string, unknown>;
type Handler = (tabId: string, data: string, session: TerminalSessionChange | null) => void;

const GiB = 1024 ** 3;

function isoNow(offsetMs = 0): string {
  return new Date(Date.now() - offsetMs).toISOString();
}

function sampleServer(id: string, name: string, host: string, pinned: boolean): ServerConfig {
  return {
    id,
    name,
    host,
    port: 22,
    username: "ubuntu",
    auth_type: "private_key",
    key_path: "~/.ssh/id_ed25519",
    group_name: "Sample",
    color_tag: null,
    pinned,
    os_type: null,
    created_at: "2026-01-01T00:00:00Z",
    last_accessed_at: null,
  };
}

const state = {
  servers: [
    sampleServer("sample-web", "web-01", "web-01.example.internal", true),
    sampleServer("sample-db", "db-01", "db-01.example.internal", false),
  ] as ServerConfig[],
  settings: { ...DEFAULT_APP_SETTINGS } as AppSettings,
  secrets: new Map<string, string>(),
  knownHosts: [] as KnownHostEntry[],
  terminals: new Map<string, { serverId: string }>(),
  listeners: new Set<Handler>(),
};

function text(args: Args, key: string): string {
  const v = args[key];
  return typeof v === "string" ? v : "";
}

function num(args: Args, key: string): number {
  const v = args[key];
  return typeof v === "number" ? v : 0;
}

function findServer(args: Args): ServerConfig {
  const server = state.servers.find((s) => s.id === args.serverId);
  if (!server) throw "Server not found";
  return server;
}

function sortServers(): void {
  state.servers.sort((a, b) =>
    a.pinned !== b.pinned ? (a.pinned ? -1 : 1) : a.name < b.name ? -1 : a.name > b.name ? 1 : 0,
  );
}

function systemInfo(server: ServerConfig): SystemInfo {
  return {
    hostname: server.name,
    os_name: "Ubuntu",
    os_version: "24.04 LTS",
    kernel: "6.8.0-sample",
    arch: "x86_64",
    uptime_seconds: 864000,
    cpu_model: "Sample CPU",
    cpu_cores: 4,
    ram_total_bytes: 8 * GiB,
    disk_total_bytes: 100 * GiB,
    disk_used_bytes: 61 * GiB,
    primary_ip: server.host,
  };
}

function metrics(offsetMs = 0): LiveMetrics {
  const t = (Date.now() - offsetMs) / 10000;
  const load = 0.6 + 0.4 * Math.sin(t);
  const ramUsed = Math.round((3.5 + Math.sin(t / 3)) * GiB);
  return {
    timestamp: isoNow(offsetMs),
    cpu_percent: Math.min(100, Math.max(0.5, (load / 4) * 100)),
    ram_used_bytes: ramUsed,
    ram_total_bytes: 8 * GiB,
    ram_percent: (ramUsed / (8 * GiB)) * 100,
    swap_used_bytes: 0,
    swap_total_bytes: 2 * GiB,
    disk_used_bytes: 61 * GiB,
    disk_total_bytes: 100 * GiB,
    disk_percent: 61,
    net_rx_bytes_per_sec: 0,
    net_tx_bytes_per_sec: 0,
    load_avg_1m: load,
    load_avg_5m: 0.55,
    load_avg_15m: 0.5,
    process_count: 142,
  };
}

function emit(tabId: string, data: string, session: TerminalSessionChange | null = null): void {
  // Delivered later, like real output, never inside the call that caused it.
  setTimeout(() => state.listeners.forEach((h) => h(tabId, data, session)), 0);
}

function accessHistory(): AccessRecord[] {
  const hour = 3600_000;
  const rec = (
    n: number,
    kind: AccessRecord["kind"],
    user: string,
    ip: string,
    method: string,
    success: boolean,
    duration: number | null,
  ): AccessRecord => ({
    id: `acc-${n}`,
    timestamp: isoNow(n * hour),
    kind,
    user,
    ip,
    method,
    success,
    duration_seconds: duration,
  });
  return [
    rec(1, "login_success", "ubuntu", "198.51.100.10", "publickey", true, 1820),
    rec(2, "sudo", "ubuntu", "198.51.100.10", "systemctl restart nginx", true, null),
    rec(3, "login_failed", "admin", "203.0.113.45", "password", false, null),
    rec(4, "login_failed", "root", "203.0.113.77", "password", false, null),
    rec(5, "login_success", "ubuntu", "198.51.100.10", "publickey", true, 640),
    rec(6, "sudo", "ubuntu", "198.51.100.10", "apt update", true, null),
  ];
}

const SERVICE_ACTIONS = ["start", "stop", "restart", "reload", "enable", "disable", "status"];

const commands: Record<string, (args: Args) => unknown> = {
  ping: () => "pong",
  get_servers: () => state.servers.map((s) => ({ ...s })),
  save_server: (args) => {
    const server = args.server as ServerConfig;
    const i = state.servers.findIndex((s) => s.id === server.id);
    if (i >= 0) state.servers[i] = { ...server, created_at: state.servers[i]!.created_at };
    else state.servers.push({ ...server });
    sortServers();
    return null;
  },
  delete_server: (args) => {
    state.servers = state.servers.filter((s) => s.id !== args.id);
    return null;
  },
  get_app_settings: () => ({ ...state.settings }),
  update_app_settings: (args) => {
    state.settings = { ...(args.settings as AppSettings) };
    return null;
  },
  store_secret: (args) => {
    state.secrets.set(text(args, "keyRef"), text(args, "secret"));
    return null;
  },
  has_secret: (args) => state.secrets.has(text(args, "keyRef")),
  delete_secret: (args) => {
    state.secrets.delete(text(args, "keyRef"));
    return null;
  },
  list_known_hosts: () => [...state.knownHosts].sort((a, b) => (a.host < b.host ? -1 : 1)),
  trust_host_key: (args) => {
    const host = text(args, "host");
    const port = num(args, "port");
    const old = state.knownHosts.find((k) => k.host === host && k.port === port);
    const now = isoNow();
    state.knownHosts = state.knownHosts.filter((k) => k !== old);
    state.knownHosts.push({
      host,
      port,
      key_type: text(args, "keyType"),
      fingerprint: text(args, "fingerprint"),
      first_seen: old ? old.first_seen : now,
      last_seen: now,
    });
    return null;
  },
  remove_known_host: (args) => {
    state.knownHosts = state.knownHosts.filter(
      (k) => !(k.host === args.host && k.port === args.port),
    );
    return null;
  },
  discover_ssh_keys: () => [
    {
      filename: "id_ed25519",
      path: "~/.ssh/id_ed25519",
      key_type: "ssh-ed25519",
      fingerprint: "SHA256:sampleSampleSampleSampleSampleSampleSample00",
      has_passphrase: false,
    },
  ],
  generate_ssh_key: (args) => {
    const filename = text(args, "filename");
    return [
      {
        filename,
        path: `~/.ssh/${filename}`,
        key_type: "ssh-ed25519",
        fingerprint: "SHA256:generatedSampleKeyGeneratedSampleKey0000000",
        has_passphrase: Boolean(args.passphrase),
      },
      `ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAISampleKeyOnly ${text(args, "comment")}`,
    ];
  },
  test_ssh_connection: (args) => {
    const steps = ["dns", "tcp", "banner", "auth", "system_info"].map((step, i) => ({
      step,
      status: "success",
      message: `Sample ${step} step passed`,
      timestamp_ms: i * 40,
    }));
    const host = text(args, "host");
    return {
      success: true,
      system_info: systemInfo(sampleServer("test", host, host, false)),
      error: null,
      steps,
      host_key_verification: "Trusted",
    };
  },
  create_pty_session: (args) => {
    const server = findServer(args);
    const tabId = text(args, "tabId");
    state.terminals.set(tabId, { serverId: server.id });
    emit(tabId, `Sample terminal for ${server.name} (no desktop backend).\r\n$ `, { state: "connected", reason: null });
    return {
      id: tabId,
      server_id: server.id,
      title: text(args, "title"),
      cols: num(args, "cols"),
      rows: num(args, "rows"),
      created_at: isoNow(),
    };
  },
  write_pty_input: (args) => {
    const tabId = text(args, "tabId");
    if (!state.terminals.has(tabId)) throw "Session not found or already closed";
    const data = text(args, "data");
    emit(tabId, data.replace(/\r/g, "\r\n$ "));
    return null;
  },
  close_pty_session: (args) => {
    const tabId = text(args, "tabId");
    if (state.terminals.delete(tabId)) {
      emit(tabId, "\r\n\x1b[90m[Session closed - exit code 0]\x1b[0m\r\n", { state: "ended", reason: "exit code 0" });
    }
    return null;
  },
  resize_pty_session: () => null,
  check_terminal_safety: (args) => {
    const command = text(args, "command").trim();
    const power = /^(reboot|halt|poweroff|shutdown|init 0|init 6)$|^shutdown\s/.test(command);
    const wipe = /\brm\s+-(rf|fr)\s+(\/|~)(\s|$)/.test(command);
    if (!power && !wipe) return { is_destructive: false, pattern: null, explanation: null };
    return {
      is_destructive: true,
      pattern: power ? "power command" : "recursive forced delete",
      explanation: power
        ? "This command restarts or powers off the server."
        : "This command deletes the whole file system tree.",
    };
  },
  get_live_metrics: (args) => {
    findServer(args);
    return metrics();
  },
  query_metrics_history: (args) => {
    findServer(args);
    const limit = Math.max(0, num(args, "limit"));
    return Array.from({ length: Math.min(limit, 60) }, (_, i) => metrics((59 - i) * 2000));
  },
  get_processes: (args) => {
    findServer(args);
    return [
      [1, 0, "root", 0.1, 0.2, 12, "Ss", "/sbin/init"],
      [812, 1, "www-data", 3.4, 1.8, 96, "S", "nginx: worker process"],
      [954, 1, "postgres", 1.2, 4.1, 310, "Ss", "postgres -D /var/lib/postgresql/16/main"],
    ].map(([pid, ppid, user, cpu, mem, mib, st, cmd]) => ({
      pid,
      ppid,
      user,
      cpu_percent: cpu,
      mem_percent: mem,
      mem_rss_bytes: (mib as number) * 1024 * 1024,
      state: st,
      started: "09:12",
      command: cmd,
    }));
  },
  kill_process: (args) => {
    const pid = num(args, "pid");
    if (pid <= 2 && !args.force) {
      throw `Safety Guard: Refusing to kill PID ${pid} (system init/kernel) without override.`;
    }
    findServer(args);
    return `Process ${pid} signal ${num(args, "signal")} sent successfully.`;
  },
  get_log_sources: () => ["journald", "auth.log", "syslog", "nginx_access", "nginx_error", "dmesg"],
  get_logs: (args) => {
    findServer(args);
    const source = text(args, "source");
    const lines: [string, string][] = [
      ["INFO", "Started Daily apt download activities."],
      ["WARN", "Disk usage above 60% on /"],
      ["ERROR", "Failed to start sample-worker.service."],
    ];
    const level = typeof args.filterLevel === "string" ? args.filterLevel.toUpperCase() : "ALL";
    const search = typeof args.search === "string" ? args.search.trim().toLowerCase() : "";
    return lines
      .map(([lvl, message], i) => ({
        id: `${Date.now()}-${i}`,
        timestamp: isoNow((lines.length - i) * 60_000),
        level: lvl,
        unit: source,
        message,
        source,
      }))
      .filter((item) => level === "" || level === "ALL" || item.level === level)
      .filter((item) => search === "" || item.message.toLowerCase().includes(search));
  },
  get_access_history: () => accessHistory(),
  get_security_audit: () => ({
    score: 88,
    rating: "B",
    checks: [
      ["ssh-root-login", "Root login disabled", "pass"],
      ["ssh-password-auth", "Password authentication disabled", "pass"],
      ["firewall", "Firewall active", "pass"],
      ["updates", "Automatic security updates", "pass"],
      ["ssh-port", "Default SSH port in use", "warn"],
    ].map(([id, title, status]) => ({
      id,
      title,
      description: `${title} (sample data).`,
      status,
      recommendation: status === "warn" ? "Move SSH to a non-default port." : null,
      remediation_command:
        status === "warn" ? "sudo sed -i 's/^#\\?Port 22$/Port 2222/' /etc/ssh/sshd_config" : null,
    })),
    listening_ports: [
      [22, "0.0.0.0", "sshd", true],
      [80, "0.0.0.0", "nginx", true],
      [443, "0.0.0.0", "nginx", true],
      [5432, "127.0.0.1", "postgres", false],
      [6379, "127.0.0.1", "redis-server", false],
    ].map(([port, address, name, pub]) => ({
      protocol: "tcp",
      port,
      address,
      process_name: name,
      pid: null,
      is_public: pub,
    })),
    failed_services: [],
    firewall_active: true,
    firewall_rules_count: 6,
    recent_failed_attempts: 14,
    timestamp: isoNow(),
  }),
  exec_ssh_command: (args) => {
    findServer(args);
    const cwd = typeof args.cwd === "string" ? args.cwd : "~";
    return { stdout: `(sample) ${text(args, "command")}\n`, stderr: "", exit_code: 0, cwd };
  },
  get_system_info: (args) => systemInfo(findServer(args)),
  reboot_server: (args) =>
    `Reboot command sent to ${findServer(args).name}. Server is restarting.`,
  stop_server: (args) =>
    `Shutdown signal sent to ${findServer(args).name}. Server is powering off.`,
  get_services: (args) => {
    findServer(args);
    return [
      ["nginx.service", "active", "running", "A high performance web server"],
      ["postgresql.service", "active", "exited", "PostgreSQL RDBMS"],
      ["sample-worker.service", "failed", "failed", "Sample background worker"],
    ].map(([name, active, sub, description]) => ({ name, load: "loaded", active, sub, description }));
  },
  manage_service: (args) => {
    const action = text(args, "action");
    if (!SERVICE_ACTIONS.includes(action)) throw `Invalid service action: ${action}`;
    findServer(args);
    return `Service ${text(args, "serviceName")} action '${action}' executed successfully.`;
  },
  list_directory: (args) => {
    findServer(args);
    const dir = text(args, "dirPath").trim() || "~";
    const base = dir.replace(/\/+$/, "");
    const path = (name: string) => (base === "" ? `/${name}` : `${base}/${name}`);
    return [
      ["logs", true, 4096, "drwxr-xr-x"],
      ["notes.txt", false, 512, "-rw-r--r--"],
    ].map(([name, isDir, size, perms]) => ({
      name,
      path: path(name as string),
      is_dir: isDir,
      size,
      permissions: perms,
      owner: "ubuntu",
      modified: "2026-01-01 12:00:00",
    }));
  },
  read_file_content: (args) => {
    findServer(args);
    return `Sample content of ${text(args, "filePath")}\n`;
  },
  save_file_content: (args) => {
    findServer(args);
    return "File saved successfully.";
  },
  upload_file_content: (args) => {
    findServer(args);
    try {
      atob(text(args, "base64Data"));
    } catch (e) {
      throw `Invalid base64 upload payload: ${String(e)}`;
    }
    return "File uploaded successfully.";
  },
  change_server_password: (args) => {
    findServer(args);
    if (text(args, "newPassword").trim() === "") throw "New password cannot be empty.";
    const user = text(args, "targetUsername");
    if (!/^[A-Za-z0-9._][A-Za-z0-9._-]*$/.test(user)) throw "Invalid target username.";
    if (args.updateSavedCredentials) {
      state.secrets.set(`server_${String(args.serverId)}_pwd`, text(args, "newPassword"));
    }
    return `Password for user '${user}' was successfully changed on the remote server.`;
  },
  file_action: (args) => {
    findServer(args);
    const action = text(args, "action");
    if (!["mkdir", "touch", "delete", "rename", "move", "copy", "archive", "extract"].includes(action)) {
      throw `Unsupported file action: ${action}`;
    }
    if ((action === "rename" || action === "move" || action === "copy") && !args.dest) {
      throw `Destination path required for ${action === "copy" ? "copy" : "move"}`;
    }
    return "Operation completed successfully.";
  },
  get_network_overview: (args) => {
    findServer(args);
    return {
      interfaces: "lo UNKNOWN 127.0.0.1/8\neth0 UP 192.0.2.10/24",
      routes: "default via 192.0.2.1 dev eth0",
      listening_ports: "tcp LISTEN 0 128 0.0.0.0:22 0.0.0.0:*",
      established: "",
      firewall: "Status: active",
    };
  },
  run_network_diagnostic: (args) => {
    const target = text(args, "target").trim();
    if (/[;&|`$]/.test(target)) throw "Invalid characters in diagnostic target.";
    findServer(args);
    const tool = text(args, "tool");
    if (!["ping", "dig", "traceroute", "curl"].includes(tool)) {
      throw `Unsupported diagnostic tool: ${tool}`;
    }
    return `(sample) ${tool} ${target}: no real network traffic in the sample backend.\n`;
  },
};

export function sampleInvoke<T>(command: string, args: Args): Promise<T> {
  const body = commands[command];
  if (!body) return Promise.reject(`Unknown command: ${command}`);
  return new Promise<T>((resolve, reject) => {
    try {
      resolve(body(args) as T);
    } catch (e) {
      reject(e);
    }
  });
}

export async function sampleListenTerminalOutput(handler: Handler): Promise<() => Promise<void>> {
  let active = true;
  const wrapper: Handler = (tabId, data, session) => {
    if (active) handler(tabId, data, session);
  };
  state.listeners.add(wrapper);
  return async () => {
    active = false;
    state.listeners.delete(wrapper);
  };
}
