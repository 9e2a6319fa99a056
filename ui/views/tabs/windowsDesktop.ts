// The simulated desktop's fixed behaviour, apart from its drawing.
import type { LiveMetrics, ServerConfig, SystemInfo } from "../../lib/records";

// Host and user go into the address percent-encoded: a space, "&" or "=" in either would
// otherwise end the field or start a new one in the client's parameter list.
export function rdpLink(host: string, username: string): string {
  return `rdp://full%20address=s:${encodeURIComponent(host)}:3389&username=s:${encodeURIComponent(username)}`;
}

export function gatewayOf(host: string): string {
  const dot = host.lastIndexOf(".");
  return `${dot < 0 ? "" : host.slice(0, dot)}.1`;
}

export const DNS_SUFFIX = "corp.veltor.internal";

const PROCESS_TABLE = [
  "Handles  NPM(K)    PM(K)      WS(K)     CPU(s)     Id ProcessName",
  "-------  ------    -----      -----     ------     -- -----------",
  "    340      18    45820      62104      14.23   1408 w3wp",
  "    512      32    98140     142800      45.89   2104 sqlservr",
  "    180      12    15400      28400       3.12   3820 powershell",
  "    890      45   124500     184200      62.11   4912 svchost",
].join("\r\n");

function addressListing(host: string): string {
  return [
    "Windows IP Configuration",
    "",
    "Ethernet adapter vSwitch0:",
    `   Connection-specific DNS Suffix  . : ${DNS_SUFFIX}`,
    `   IPv4 Address. . . . . . . . . . . : ${host}`,
    "   Subnet Mask . . . . . . . . . . . : 255.255.255.0",
    `   Default Gateway . . . . . . . . . : ${gatewayOf(host)}`,
  ].join("\r\n");
}

export interface ShellEntry {
  command: string;
  output: string;
}

export const INITIAL_HISTORY: readonly ShellEntry[] = [
  {
    command: "Get-ComputerInfo | Select-Object WindowsProductName, OsArchitecture, WindowsVersion",
    output: [
      "WindowsProductName: Windows Server 2022 Datacenter",
      "OsArchitecture:     64-bit",
      "WindowsVersion:     21H2",
    ].join("\r\n"),
  },
  {
    command: "Get-Service -Name W3SVC, sshd, WinRM | Format-Table Status, Name, DisplayName",
    output: [
      "Status   Name   DisplayName",
      "------   ----   -----------",
      "Running  W3SVC  World Wide Web Publishing Service",
      "Running  sshd   OpenSSH SSH Server",
      "Running  WinRM  Windows Remote Management",
    ].join("\r\n"),
  },
];

// The history after one submitted line; the same array when the line is blank.
export function runShellLine(
  history: readonly ShellEntry[],
  input: string,
  server: Pick<ServerConfig, "name" | "host">,
  sysInfo: Pick<SystemInfo, "hostname"> | null,
): readonly ShellEntry[] {
  const command = input.trim();
  if (command === "") return history;
  const lower = command.toLowerCase();
  if (lower === "cls" || lower === "clear") return [];
  let output: string;
  if (lower.startsWith("get-process") || lower === "ps") output = PROCESS_TABLE;
  else if (lower.startsWith("ipconfig")) output = addressListing(server.host);
  else if (lower.startsWith("hostname")) output = sysInfo?.hostname ? sysInfo.hostname : server.name;
  else output = `Command executed successfully on ${server.name}. (ExitCode: 0)`;
  return [...history, { command, output }];
}

export interface LinkStats {
  latency: number;
  fps: number;
}

// One statistics tick; `random` is called twice, like Math.random.
export function nextStats(stats: LinkStats, random: () => number): LinkStats {
  const step = random() > 0.5 ? 1 : -1;
  const latency = Math.min(35, Math.max(8, stats.latency + step));
  const fps = random() > 0.8 ? (stats.fps === 60 ? 59 : 60) : stats.fps;
  return { latency, fps };
}

export function storageValue(sysInfo: Pick<SystemInfo, "disk_total_bytes"> | null): string {
  const bytes = sysInfo?.disk_total_bytes ?? 0;
  return bytes > 0 ? `${Math.round(bytes / 1024 ** 3)} GB` : "Online";
}

export function percentOr(metrics: LiveMetrics | null, key: "cpu_percent" | "ram_percent", fallback: string): string {
  const value = metrics?.[key] ?? 0;
  return value ? `${value.toFixed(1)}%` : fallback;
}
