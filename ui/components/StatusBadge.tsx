import { normaliseStatus, type ServerStatus } from "../lib/status";
import { mergeClasses } from "../lib/mergeClasses";

interface BadgeLook {
  glyph: string;
  colour: string;
  border: string;
  label: string;
}

const LOOKS: Record<ServerStatus, BadgeLook> = {
  connected: { glyph: "●", colour: "text-status-ok", border: "border-status-ok/30", label: "Connected" },
  connecting: { glyph: "◌", colour: "text-secondary", border: "border-border-strong", label: "Connecting" },
  reconnecting: { glyph: "◌", colour: "text-status-warn", border: "border-status-warn/30", label: "Reconnecting" },
  warning: { glyph: "▲", colour: "text-status-warn", border: "border-status-warn/30", label: "Warning" },
  error: { glyph: "✕", colour: "text-status-crit", border: "border-status-crit/30", label: "Error" },
  offline: { glyph: "○", colour: "text-muted", border: "border-border-subtle", label: "Offline" },
  untrusted: { glyph: "◆", colour: "text-status-warn", border: "border-status-warn/30", label: "Awaiting Trust" },
};

export interface StatusBadgeProps {
  status: ServerStatus | string | null | undefined;
  className?: string;
  showLabel?: boolean;
}

export function badgeLook(status: StatusBadgeProps["status"]): BadgeLook {
  return LOOKS[normaliseStatus(status)];
}

export function StatusBadge({ status, className, showLabel = true }: StatusBadgeProps) {
  const look = badgeLook(status);
  return (
    <span
      role="status"
      aria-label={`Server status: ${look.label}`}
      className={mergeClasses(
        "inline-flex items-center gap-1.5 rounded border bg-surface/80 px-2 py-0.5 text-caption font-medium",
        look.colour,
        look.border,
        className,
      )}
    >
      <span className="text-[10px] leading-none">{look.glyph}</span>
      {showLabel && <span className="tabular-nums">{look.label}</span>}
    </span>
  );
}
