import { Activity, ArrowRight, Globe, Network, Radio, RefreshCw, Shield, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useState, type ComponentType } from "react";
import { Button } from "../../components/Button";
import { BackendClient } from "../../lib/backendClient";
import { errorText } from "../../lib/errors";
import { mergeClasses } from "../../lib/mergeClasses";
import type { NetworkOverviewReport, ServerConfig } from "../../lib/records";
import { useReplyGate } from "../../lib/replyGate";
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
    iconColour: "text-sky-600 dark:text-sky-400",
    field: "interfaces",
    textColour: "text-emerald-400",
    empty: "No interface information available",
    maxHeight: "max-h-[12rem]",
  },
  {
    title: "Firewall Status (ufw / iptables)",
    icon: Shield,
    iconColour: "text-amber-700 dark:text-amber-400",
    field: "firewall",
    textColour: "text-amber-400",
    empty: "Firewall inactive or unrestricted",
    maxHeight: "max-h-[12rem]",
  },
  {
    title: "Listening Sockets & Ports (ss -tulpn)",
    icon: Activity,
    iconColour: "text-cyan-600 dark:text-cyan-400",
    field: "listening_ports",
    textColour: "text-slate-300",
    empty: "No listening sockets detected",
    maxHeight: "max-h-[14rem]",
  },
  {
    title: "Routing Table (ip route)",
    icon: Network,
    iconColour: "text-purple-600 dark:text-purple-400",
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
  const [overview, setOverview] = useState<NetworkOverviewReport | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [tool, setTool] = useState<DiagnosticTool>("ping");
  const [target, setTarget] = useState(DEFAULT_TARGET);
  const [output, setOutput] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const reportGate = useReplyGate(server.id);
  const probeGate = useReplyGate(server.id);

  const load = useCallback(() => {
    const ticket = reportGate.issue();
    setLoading(true);
    setError(null);
    BackendClient.getNetworkOverview(server.id)
      .then(
        (reply) => {
          if (reportGate.accept(ticket)) setOverview(reply);
        },
        (err: unknown) => {
          if (reportGate.accept(ticket)) setError(errorText(err, "Failed to query network status"));
        },
      )
      .finally(() => {
        if (reportGate.isCurrent(ticket)) setLoading(false);
      });
  }, [reportGate, server.id]);

  useEffect(() => load(), [load]);

  // A probe started for one server never reports into another's screen.
  useEffect(() => {
    setOutput(null);
    setRunning(false);
  }, [server.id]);

  const run = () => {
    const trimmed = target.trim();
    if (trimmed === "" || running) return;
    const ticket = probeGate.issue();
    setRunning(true);
    setOutput("Executing network diagnostic probe on remote server...");
    BackendClient.runNetworkDiagnostic(server.id, tool, trimmed)
      .then(
        (reply) => {
          if (probeGate.accept(ticket)) setOutput(reply);
        },
        (err: unknown) => {
          if (probeGate.accept(ticket)) setOutput(`Diagnostic failed: ${errorText(err, String(err))}`);
        },
      )
      .finally(() => {
        if (probeGate.isCurrent(ticket)) setRunning(false);
      });
  };

  const chooseTool = (next: DiagnosticTool) => {
    setTool(next);
    setTarget((current) => targetForTool(next, current));
  };

  return (
    <div className="flex h-full select-none flex-col gap-4 overflow-y-auto p-4">
      <div className="flex items-center justify-between gap-3 rounded-lg border border-border-subtle bg-surface px-4 py-3">
        <div className="flex min-w-0 items-center gap-2">
          <Network className="h-4 w-4 shrink-0 text-sky-600 dark:text-sky-400" aria-hidden="true" />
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
        <div role="alert" className="flex items-start gap-2 rounded-lg border border-rose-500/25 bg-rose-500/10 p-4 text-rose-700 dark:text-rose-300">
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
                      tool === t ? "bg-accent text-surface" : "bg-surface text-secondary hover:text-primary",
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
