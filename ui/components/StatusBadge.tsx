import type { ServerStatus } from "../lib/status";
import { statusLook, type StatusLook } from "../lib/statusLooks";
import { mergeClasses } from "../lib/mergeClasses";

export interface StatusBadgeProps {
  status: ServerStatus | string | null | undefined;
  className?: string;
  showLabel?: boolean;
}

export function badgeLook(status: StatusBadgeProps["status"]): StatusLook {
  return statusLook(status);
}

export function StatusBadge({ status, className, showLabel = true }: StatusBadgeProps) {
  const look = badgeLook(status);
  return (
    <span
      role="status"
      aria-label={`Server status: ${look.label}`}
      className={mergeClasses(
        "inline-flex items-center gap-1.5 rounded border bg-surface/80 px-2 py-0.5 text-caption font-medium",
        look.text,
        look.border,
        className,
      )}
    >
      <span className="text-[10px] leading-none">{look.glyph}</span>
      {showLabel && <span className="tabular-nums">{look.label}</span>}
    </span>
  );
}
