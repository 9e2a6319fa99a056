import { Check, Copy, KeyRound, RefreshCw, TriangleAlert } from "lucide-react";
import { copyText, useFlash } from "../lib/clipboard";
import { mergeClasses } from "../lib/mergeClasses";
import { Button } from "./Button";

export const DEFAULT_CHECKLIST: readonly string[] = [
  "Server IP / hostname",
  "SSH port",
  "Firewall rules",
  "Server availability",
];

export interface ConnectionErrorCardProps {
  title?: string;
  message?: string;
  checklist?: readonly string[];
  onRetry?: () => void;
  onOpenSettings?: () => void;
  // A host key that changed: the old one the console trusted can be removed from here.
  onRemoveOldKey?: () => void;
  removingOldKey?: boolean;
  diagnostics?: string;
  className?: string;
}

// One failed connection test: what went wrong, what to check, and the technical details to copy.
export function ConnectionErrorCard({
  title = "Unable to connect to the server",
  message,
  checklist = DEFAULT_CHECKLIST,
  onRetry,
  onOpenSettings,
  onRemoveOldKey,
  removingOldKey = false,
  diagnostics,
  className,
}: ConnectionErrorCardProps) {
  const [copied, flashCopied] = useFlash<true>();
  const hasActions = Boolean(onRetry || onOpenSettings || onRemoveOldKey || diagnostics);
  return (
    <div
      role="alert"
      className={mergeClasses(
        "max-w-[32rem] select-none rounded-lg border border-status-crit/30 bg-surface p-6",
        className,
      )}
    >
      <div className="flex items-start gap-3">
        <TriangleAlert className="mt-0.5 h-5 w-5 shrink-0 text-status-crit" aria-hidden="true" />
        <div className="min-w-0">
          <p className="text-section-title text-primary">{title}</p>
          {message && <p className="mt-1 break-words text-body text-secondary">{message}</p>}
        </div>
      </div>
      {checklist.length > 0 && (
        <div className="ml-8 mt-3 text-body">
          <p className="font-semibold text-primary">Check:</p>
          <ul className="mt-1 list-disc space-y-0.5 pl-5 text-muted">
            {checklist.map((item, index) => (
              <li key={`${index}-${item}`}>{item}</li>
            ))}
          </ul>
        </div>
      )}
      {hasActions && (
        <div className="mt-4 flex flex-wrap items-center gap-2 border-t border-border-subtle pt-4">
          {onRetry && (
            <Button variant="primary" size="sm" onClick={onRetry}>
              <RefreshCw className="h-3.5 w-3.5" aria-hidden="true" />
              Retry
            </Button>
          )}
          {onRemoveOldKey && (
            <Button variant="secondary" size="sm" disabled={removingOldKey} onClick={onRemoveOldKey}>
              <KeyRound className="h-3.5 w-3.5" aria-hidden="true" />
              Remove Old Key
            </Button>
          )}
          {onOpenSettings && (
            <Button variant="secondary" size="sm" onClick={onOpenSettings}>
              Connection Settings
            </Button>
          )}
          {diagnostics && (
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                copyText(diagnostics);
                flashCopied(true);
              }}
            >
              {copied ? (
                <>
                  <Check className="h-3.5 w-3.5 text-status-ok" aria-hidden="true" />
                  Copied
                </>
              ) : (
                <>
                  <Copy className="h-3.5 w-3.5" aria-hidden="true" />
                  Copy Diagnostics
                </>
              )}
            </Button>
          )}
        </div>
      )}
    </div>
  );
}
