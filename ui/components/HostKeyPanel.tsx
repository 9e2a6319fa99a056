import { ShieldAlert } from "lucide-react";
import type { HostKeyVerificationResult } from "../lib/records";
import { Button } from "./Button";

// The key of a test that stopped for the user's trust, if that is how it ended.
export function newHostOf(verification: HostKeyVerificationResult | undefined) {
  return verification && typeof verification === "object" && "NewHost" in verification
    ? verification.NewHost
    : null;
}

export interface HostKeyPanelProps {
  host: string;
  fingerprint: string;
  trusting: boolean;
  onTrust: () => void;
}

// A host key nobody has trusted yet: nothing logs in to the server until the user accepts it here.
export function HostKeyPanel({ host, fingerprint, trusting, onTrust }: HostKeyPanelProps) {
  return (
    <div className="rounded-lg border border-status-warn/40 bg-elevated p-4" role="region" aria-label="Trust Host Key">
      <div className="flex items-start gap-3">
        <ShieldAlert className="mt-0.5 h-5 w-5 shrink-0 text-status-warn" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <p className="text-body font-semibold text-primary">Trust Host Key (TOFU Verification)</p>
          <p className="mt-1 text-caption text-secondary">
            The authenticity of host `{host}` cannot be established. Key fingerprint:
          </p>
          <code
            data-testid="host-key-fingerprint"
            className="allow-select mt-2 block overflow-x-auto rounded border border-border-subtle bg-app px-2 py-1 font-mono text-caption text-primary"
          >
            {fingerprint}
          </code>
          <Button variant="primary" size="sm" className="mt-3" disabled={trusting} onClick={onTrust}>
            Trust &amp; Continue
          </Button>
        </div>
      </div>
    </div>
  );
}
