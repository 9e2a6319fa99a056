// Records that cross the IPC boundary, with the backend's snake_case field names. Times are RFC 3339
// texts; 64-bit counts arrive as plain JSON numbers.

export type AuthType = "private_key" | "password" | "agent";

export interface ServerConfig {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  auth_type: AuthType;
  key_path: string | null;
  group_name: string | null;
  color_tag: string | null;
  pinned: boolean;
  os_type: string | null;
  created_at: string;
  last_accessed_at: string | null;
}

export type ThemePreference = "light" | "dark" | "system";
export type Density = "comfortable" | "compact";

export interface AppSettings {
  theme: ThemePreference;
  density: Density;
  font_size: number;
  skip_launch_animation: boolean;
  reduce_motion: boolean;
  prewarm_pinned_servers: boolean;
  terminal_font: string;
  terminal_font_size: number;
  terminal_scrollback: number;
  terminal_safety_mode: boolean;
  metrics_refresh_interval_ms: number;
  metrics_retention_days: number;
}

export const DEFAULT_APP_SETTINGS: Readonly<AppSettings> = Object.freeze({
  theme: "system",
  density: "comfortable",
  font_size: 13,
  skip_launch_animation: false,
  reduce_motion: false,
  prewarm_pinned_servers: true,
  terminal_font: "JetBrains Mono",
  terminal_font_size: 13,
  terminal_scrollback: 10000,
  terminal_safety_mode: true,
  metrics_refresh_interval_ms: 2000,
  metrics_retention_days: 30,
});

export interface SystemInfo {
  hostname: string;
  os_name: string;
  os_version: string;
  kernel: string;
  arch: string;
  uptime_seconds: number;
  cpu_model: string;
  cpu_cores: number;
  ram_total_bytes: number;
  disk_total_bytes: number;
  disk_used_bytes: number;
  primary_ip: string;
}

export interface LiveMetrics {
  timestamp: string;
  cpu_percent: number;
  ram_used_bytes: number;
  ram_total_bytes: number;
  ram_percent: number;
  swap_used_bytes: number;
  swap_total_bytes: number;
  disk_used_bytes: number;
  disk_total_bytes: number;
  disk_percent: number;
  net_rx_bytes_per_sec: number;
  net_tx_bytes_per_sec: number;
  load_avg_1m: number;
  load_avg_5m: number;
  load_avg_15m: number;
  process_count: number;
}

export interface ProcessItem {
  pid: number;
  ppid: number;
  user: string;
  cpu_percent: number;
  mem_percent: number;
  mem_rss_bytes: number;
  state: string;
  started: string;
  command: string;
}

export type LogLevel = "CRIT" | "ERROR" | "WARN" | "INFO" | "DEBUG";

export interface LogItem {
  id: string;
  timestamp: string;
  level: LogLevel;
  unit: string;
  message: string;
  source: string;
}

export type AccessKind = "login_success" | "login_failed" | "sudo";

export interface AccessRecord {
  id: string;
  timestamp: string;
  kind: AccessKind;
  user: string;
  ip: string;
  method: string;
  success: boolean;
  duration_seconds: number | null;
}

export type CheckStatus = "pass" | "warn" | "fail";

export interface SecurityCheckItem {
  id: string;
  title: string;
  description: string;
  status: CheckStatus;
  recommendation: string | null;
  remediation_command: string | null;
}

export interface ListeningPort {
  protocol: string;
  port: number;
  address: string;
  process_name: string | null;
  pid: number | null;
  is_public: boolean;
}

export interface SecurityAuditReport {
  score: number;
  rating: string;
  checks: SecurityCheckItem[];
  listening_ports: ListeningPort[];
  failed_services: string[];
  firewall_active: boolean;
  firewall_rules_count: number;
  recent_failed_attempts: number;
  timestamp: string;
}

export type ConnectionStepName = "dns" | "tcp" | "banner" | "auth" | "system_info";
export type ConnectionStepStatus = "in_progress" | "success" | "failed";

export interface ConnectionProgressStep {
  step: ConnectionStepName;
  status: ConnectionStepStatus;
  message: string;
  timestamp_ms: number;
}

export interface DiscoveredKey {
  filename: string;
  path: string;
  key_type: string;
  fingerprint: string;
  has_passphrase: boolean;
}

// Externally tagged: a bare variant name, or an object whose single key names the variant.
export type HostKeyVerificationResult =
  | "Trusted"
  | { NewHost: { key_type: string; fingerprint: string } }
  | { Mismatch: { expected_fingerprint: string; actual_fingerprint: string; key_type: string } };

export interface KnownHostEntry {
  host: string;
  port: number;
  key_type: string;
  fingerprint: string;
  first_seen: string;
  last_seen: string;
}

export interface SshExecResult {
  stdout: string;
  stderr: string;
  exit_code: number;
  cwd: string;
}

export interface CommandSafetyCheck {
  is_destructive: boolean;
  pattern: string | null;
  explanation: string | null;
}

export interface TerminalTabInfo {
  id: string;
  server_id: string;
  title: string;
  cols: number;
  rows: number;
  created_at: string;
}

// What became of a terminal session, carried by the event of its tab that goes with it:
// "connected" once the login has succeeded, then "ended" (reason "exit code N") or "failed" (it
// never got past the login, or ssh lost the connection; reason is ssh's own words).
export interface TerminalSessionChange {
  state: "connected" | "ended" | "failed";
  reason: string | null;
}

export interface TerminalOutputEvent {
  tab_id: string;
  data: string;
  // Only on an event that reports a change of the session.
  session?: TerminalSessionChange | null;
}

export interface SshDiagnosticError {
  title: string;
  message: string;
  likely_causes: string[];
  technical_details: string;
  can_retry: boolean;
}

export interface ConnectionTestResult {
  success: boolean;
  system_info: SystemInfo | null;
  error: SshDiagnosticError | null;
  steps: ConnectionProgressStep[];
  host_key_verification: HostKeyVerificationResult;
}

export interface ServiceUnitItem {
  name: string;
  load: string;
  active: string;
  sub: string;
  description: string;
}

export interface FileEntryItem {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  permissions: string;
  owner: string;
  modified: string;
  // false when the name's bytes are not UTF-8: name and path are then a decoded form that may
  // name another file (absent otherwise).
  name_is_utf8?: boolean;
}

export interface NetworkOverviewReport {
  interfaces: string;
  routes: string;
  listening_ports: string;
  established: string;
  firewall: string;
}
