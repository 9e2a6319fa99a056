export type DiagnosticTool = "ping" | "curl" | "dig" | "traceroute";

export const DIAGNOSTIC_TOOLS: readonly DiagnosticTool[] = ["ping", "curl", "dig", "traceroute"];

// The tool switch's defaults: a public resolver's address, a web site's secure URL, a domain name.
export const DEFAULT_TARGET = "1.1.1.1";
export const DEFAULT_CURL_TARGET = "https://example.com";
export const DEFAULT_DIG_TARGET = "example.com";

// Only the untouched default address gives way to the chosen tool's own default.
export function targetForTool(tool: DiagnosticTool, target: string): string {
  if (target !== DEFAULT_TARGET) return target;
  if (tool === "curl") return DEFAULT_CURL_TARGET;
  if (tool === "dig") return DEFAULT_DIG_TARGET;
  return target;
}
