import { Activity, ArrowRight, Globe, Network, Radio, RefreshCw, Shield, TriangleAlert } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { useState, type ComponentType } from "react";
import { Button } from "../../components/Button";
import { BackendClient } from "../../lib/backendClient";
import { errorText } from "../../lib/errors";
import { mergeClasses } from "../../lib/mergeClasses";
import type { ServerConfig } from "../../lib/records";
import { queryKeys, refresh, useServerMutation } from "../../lib/queries";
import { DEFAULT_TARGET, DIAGNOSTIC_TOOLS, targetForTool, type DiagnosticTool } from "./networking";

export interface NetworkingTabProps {
  server: ServerConfig;
}

type PanelField = "interfaces" | "firewall" | "listening_ports" | "routes";

const PANELS: ReadonlyArray<{
  title: string;
  icon: ComponentType<{ className?: string }>;
  iconColour: string;
  field: PanelField;
  textColour: string;
  empty: string;
  maxHeight: string;
}> = [
  {
    title: "Network Interfaces (ip -br a)",
    icon: Radio,
    iconColour: "text-sky-400",
    field: "interfaces",
    textColour: "text-emerald-400",
    empty: "No interface information available",
    maxHeight: "max-h-[12rem]",
  },
  {
    title: "Firewall Status (ufw / iptables)",
    icon: Shield,
    iconColour: "text-amber-400",
    field: "firewall",
    textColour: "text-amber-400",
    empty: "Firewall inactive or unrestricted",
    maxHeight: "max-h-[12rem]",
  },
  {
    title: "Listening Sockets & Ports (ss -tulpn)",
    icon: Activity,
    iconColour: "text-cyan-400",
    field: "listening_ports",
    textColour: "text-slate-300",
    empty: "No listening sockets detected",
    maxHeight: "max-h-[14rem]",
  },
  {
    title: "Routing Table (ip route)",
    icon: Network,
    iconColour: "text-purple-400",
    field: "routes",
    textColour: "text-slate-300",
    empty: "No route table information available",
    maxHeight: "max-h-[14rem]",
  },
];

// Remote output exactly as it came: kept white space, no wrapping, scrolling both ways.
function RawText({ text, className, label }: { text: string; className?: string; label: string }) {
  return (
    <pre
      aria-label={label}
      className={mergeClasses(
        "overflow-auto whitespace-pre rounded border border-border-subtle bg-[#0a0f1d] p-3 font-mono text-caption",
        className,
      )}
    >
      {text}
    </pre>
  );
}

export function NetworkingTab({ server }: NetworkingTabProps) {
  const [tool, setTool] = useState<DiagnosticTool>("ping");
  const [target, setTarget] = useState(DEFAULT_TARGET);

  // The report shown is replaced only by a successful reply; a failed one shows the error panel
  // until the next request starts.
  const report = useQuery({
    queryKey: queryKeys.networkOverview(server.id),
    queryFn: () => BackendClient.getNetworkOverview(server.id),
  });
  const overview = report.data ?? null;
  const loading = report.isFetching;
  const error = report.isError && !report.isFetching ? errorText(report.error, "Failed to query network status") : null;
  const load = () => void refresh(report);

  // The output box keeps the last diagnostic of this server until the next run.
  const probe = useServerMutation(server.id, {
    mutationFn: (request: { tool: DiagnosticTool; target: string }) =>
      BackendClient.runNetworkDiagnostic(server.id, request.tool, request.target),
  });
  const running = probe.isPending;
  const output = running
    ? "Executing network diagnostic probe on remote server..."
    : probe.isSuccess
      ? probe.data
      : probe.isError
        ? `Diagnostic failed: ${errorText(probe.error, String(probe.error))}`
        : null;

  const run = () => {
    const trimmed = target.trim();
    if (trimmed === "" || running) return;
    probe.mutate({ tool, target: trimmed });
  };

  const chooseTool = (next: DiagnosticTool) => {
    setTool(next);
    setTarget((current) => targetForTool(next, current));
  };

  return (
    <div className="flex h-full select-none flex-col gap-4 overflow-y-auto p-4">
      <div className="flex items-center justify-between gap-3 rounded-lg border border-border-subtle bg-surface px-4 py-3">
        <div className="flex min-w-0 items-center gap-2">
          <Network className="h-4 w-4 shrink-0 text-sky-400" aria-hidden="true" />
          <h3 className="text-section-title text-primary">Network &amp; Socket Diagnostics</h3>
          <span className="truncate text-caption text-muted">
            ({server.host}:{server.port})
          </span>
        </div>
        <Button variant="secondary" size="sm" onClick={load}>
          <RefreshCw className={mergeClasses("h-3.5 w-3.5", loading && "animate-spin")} aria-hidden="true" />
          Refresh Status
        </Button>
      </div>

      {error !== null ? (
        <div role="alert" className="flex items-start gap-2 rounded-lg border border-rose-500/25 bg-rose-500/10 p-4 text-rose-300">
          <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
          <div className="min-w-0">
            <p className="text-section-title">Network query error</p>
            <p className="break-words text-caption">{error}</p>
          </div>
        </div>
      ) : (
        <>
          <div className="rounded-lg border border-border-subtle bg-surface p-4">
            <h3 className="mb-3 flex items-center gap-2 text-section-title text-primary">
              <Globe className="h-4 w-4 text-accent" aria-hidden="true" />
              Network Connectivity &amp; DNS Probes
            </h3>
            <div className="flex flex-wrap items-center gap-2">
              <div className="inline-flex overflow-hidden rounded border border-border-subtle" role="group" aria-label="Diagnostic tool">
                {DIAGNOSTIC_TOOLS.map((t) => (
                  <button
                    key={t}
                    type="button"
                    aria-pressed={tool === t}
                    onClick={() => chooseTool(t)}
                    className={mergeClasses(
                      "px-3 py-1.5 font-mono text-caption uppercase transition-colors",
                      tool === t ? "bg-accent text-white" : "bg-surface text-secondary hover:text-primary",
                    )}
                  >
                    {t}
                  </button>
                ))}
              </div>
              <input
                value={target}
                onChange={(e) => setTarget(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") run();
                }}
                placeholder="Target host, IP, or URL..."
                aria-label="Diagnostic target"
                className="h-8 min-w-[12rem] flex-1 rounded border border-border-subtle bg-app px-2 font-mono text-caption text-primary placeholder:text-muted focus:border-accent focus:outline-none"
              />
              <Button variant="primary" size="sm" onClick={run} disabled={running}>
                Run {tool.toUpperCase()}
                <ArrowRight className="h-3.5 w-3.5" aria-hidden="true" />
              </Button>
            </div>
            {output !== null ? (
              <RawText text={output} label="Diagnostic output" className="mt-3 max-h-[12rem] text-slate-200" />
            ) : null}
          </div>

          <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
            {PANELS.map((panel) => {
              const Icon = panel.icon;
              const text = overview?.[panel.field] || panel.empty;
              return (
                <section key={panel.field} className="rounded-lg border border-border-subtle bg-surface p-3">
                  <h4 className="mb-2 flex items-center gap-2 text-caption font-semibold text-primary">
                    <Icon className={mergeClasses("h-3.5 w-3.5", panel.iconColour)} aria-hidden="true" />
                    {panel.title}
                  </h4>
                  <RawText text={text} label={panel.title} className={mergeClasses(panel.maxHeight, panel.textColour)} />
                </section>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}
