import * as Dialog from "@radix-ui/react-dialog";
import { Check, CircleAlert, CircleCheck, Eye, EyeOff, KeyRound, RefreshCw, Shield, User } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { BackendClient, secretKeys } from "../lib/backendClient";
import { errorText } from "../lib/errors";
import { mergeClasses } from "../lib/mergeClasses";
import { queryKeys, refreshKey, useSecretStored, useServerMutation } from "../lib/queries";
import type { ServerConfig } from "../lib/records";
import { Button } from "./Button";
import { DialogCloseButton, ModalFrame } from "./ModalFrame";

export interface ChangePasswordDialogProps {
  open: boolean;
  server: ServerConfig;
  onOpenChange: (open: boolean) => void;
  onPasswordChanged?: () => void;
}

export interface Strength {
  level: 1 | 2 | 3 | 4;
  label: "Weak" | "Medium" | "Strong" | "Very Strong";
}

const LEVEL_COLOUR: Record<Strength["level"], { text: string; fill: string }> = {
  1: { text: "text-status-crit", fill: "bg-status-crit" },
  2: { text: "text-status-warn", fill: "bg-status-warn" },
  3: { text: "text-accent", fill: "bg-accent" },
  4: { text: "text-status-ok", fill: "bg-status-ok" },
};

// One point per rule met; only ASCII letters count as letters, anything else is a "symbol".
export function passwordStrength(password: string): Strength {
  let points = 0;
  if (password.length >= 8) points += 1;
  if (password.length >= 12) points += 1;
  if (/[a-z]/.test(password) && /[A-Z]/.test(password)) points += 1;
  if (/[0-9]/.test(password)) points += 1;
  if (/[^a-zA-Z0-9]/.test(password)) points += 1;
  if (points <= 1) return { level: 1, label: "Weak" };
  if (points <= 3) return { level: 2, label: "Medium" };
  if (points === 4) return { level: 3, label: "Strong" };
  return { level: 4, label: "Very Strong" };
}

const fieldClass =
  "h-8 w-full rounded border bg-app pl-2.5 pr-9 font-mono text-body text-primary placeholder:text-muted focus:outline-none focus:ring-1";

function SecretInput({
  id,
  value,
  onChange,
  shown,
  onToggle,
  placeholder,
  required,
  className,
  label,
}: {
  id: string;
  value: string;
  onChange: (value: string) => void;
  shown: boolean;
  onToggle: () => void;
  placeholder: string;
  required?: boolean;
  className?: string;
  label: string;
}) {
  return (
    <div className="relative">
      <input
        id={id}
        type={shown ? "text" : "password"}
        autoComplete="off"
        required={required}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        className={mergeClasses(fieldClass, "border-border-strong focus:ring-accent", className)}
      />
      <button
        type="button"
        tabIndex={-1}
        aria-label={shown ? `Hide ${label}` : `Show ${label}`}
        onClick={onToggle}
        className="absolute right-1.5 top-1/2 -translate-y-1/2 rounded p-1 text-muted hover:text-primary"
      >
        {shown ? <EyeOff className="h-3.5 w-3.5" aria-hidden="true" /> : <Eye className="h-3.5 w-3.5" aria-hidden="true" />}
      </button>
    </div>
  );
}

export function ChangePasswordDialog({ open, server, onOpenChange, onPasswordChanged }: ChangePasswordDialogProps) {
  const [account, setAccount] = useState(server.username);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [showCurrent, setShowCurrent] = useState(false);
  const [showNext, setShowNext] = useState(false);
  const [showConfirmation, setShowConfirmation] = useState(false);
  const [updateSaved, setUpdateSaved] = useState(true);
  const client = useQueryClient();
  const keyRef = secretKeys.password(server.id);
  const passwordSaved = useSecretStored(keyRef, open).data === true;
  const latestChanged = useRef(onPasswordChanged);
  latestChanged.current = onPasswordChanged;
  // A change that went through is reported even after the dialog closed: the remote password
  // and perhaps the vault did change. What the dialog shows belongs only to its current opening.
  const change = useServerMutation(server.id, {
    mutationFn: (request: { account: string; next: string; current: string; updateSaved: boolean }) =>
      BackendClient.changeServerPassword(
        server.id,
        request.account,
        request.next,
        request.current === "" ? null : request.current,
        request.updateSaved,
      ),
    onSuccess: () => {
      latestChanged.current?.();
      void refreshKey(client, queryKeys.secretStored(keyRef));
    },
  });
  const { reset } = change;
  const submitting = change.isPending;
  const error = change.isError ? errorText(change.error, "Failed to change password.") : null;
  const success = change.isSuccess ? change.data || "Password successfully updated on the remote server." : null;

  useEffect(() => {
    const clearSecrets = () => {
      setCurrent("");
      setNext("");
      setConfirmation("");
    };
    if (!open) {
      // Typed passwords leave the page's state with the dialog.
      clearSecrets();
      return;
    }
    setAccount(server.username);
    clearSecrets();
    reset();
  }, [open, server, reset]);

  const trimmedAccount = account.trim();
  const ownAccount = trimmedAccount === server.username;
  const match = next !== "" && confirmation === next;
  const mismatch = confirmation !== "" && confirmation !== next;
  const canSubmit = trimmedAccount !== "" && next.length >= 4 && match && !submitting;
  const strength = passwordStrength(next);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit) return;
    change.mutate(
      { account: trimmedAccount, next, current, updateSaved: updateSaved && ownAccount },
      {
        onSuccess: () => {
          setCurrent("");
          setNext("");
          setConfirmation("");
        },
      },
    );
  };

  const colour = LEVEL_COLOUR[strength.level];

  return (
    <ModalFrame open={open} onOpenChange={onOpenChange}>
      <div className="flex items-start gap-3 border-b border-border-subtle pb-4">
        <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded border border-accent/20 bg-accent/15">
          <KeyRound className="h-4 w-4 text-accent" aria-hidden="true" />
        </span>
        <div className="min-w-0 flex-1">
          <Dialog.Title className="text-card-title text-primary">Change Server Password</Dialog.Title>
          <Dialog.Description className="mt-0.5 text-caption text-secondary">
            Update user account password on remote host <span className="font-mono text-primary">{server.host}</span>
          </Dialog.Description>
        </div>
        <DialogCloseButton label="Close dialog" />
      </div>

      <form className="flex flex-col gap-4 pt-4" onSubmit={(e) => void submit(e)}>
        <div className="flex items-center justify-between gap-2 rounded border border-border-subtle bg-elevated/70 px-3 py-2 text-[12px]">
          <span className="flex min-w-0 items-center gap-2">
            <Shield className="h-3.5 w-3.5 shrink-0 text-accent" aria-hidden="true" />
            <span className="text-secondary">Target Server:</span>
            <span className="truncate text-primary">{server.name}</span>
          </span>
          <span className="shrink-0 font-mono text-muted">
            {server.host}:{server.port}
          </span>
        </div>

        <div className="flex flex-col gap-1">
          <label htmlFor="cp-account" className="flex items-center gap-1.5 text-caption font-medium text-secondary">
            <User className="h-3.5 w-3.5" aria-hidden="true" />
            Account Username
          </label>
          <input
            id="cp-account"
            required
            value={account}
            placeholder="e.g. root, ubuntu, debian"
            onChange={(e) => setAccount(e.target.value)}
            className={mergeClasses(fieldClass, "border-border-strong pr-2.5 focus:ring-accent")}
          />
          <p className="text-[11px] text-muted">The Linux or Windows user account whose password will be altered.</p>
        </div>

        <div className="flex flex-col gap-1">
          <div className="flex items-center justify-between gap-2">
            <label htmlFor="cp-current" className="text-caption font-medium text-secondary">
              Current Password (Optional if root / key auth)
            </label>
            {passwordSaved && <span className="text-caption text-status-ok">✓ Available in vault</span>}
          </div>
          <SecretInput
            id="cp-current"
            label="current password"
            value={current}
            onChange={setCurrent}
            shown={showCurrent}
            onToggle={() => setShowCurrent((v) => !v)}
            placeholder={
              passwordSaved
                ? "Leave blank to use saved password from vault"
                : "Enter current password (if required by sudo/passwd)"
            }
          />
        </div>

        <div className="flex flex-col gap-1">
          <label htmlFor="cp-new" className="text-caption font-medium text-secondary">
            New Password
          </label>
          <SecretInput
            id="cp-new"
            label="new password"
            required
            value={next}
            onChange={setNext}
            shown={showNext}
            onToggle={() => setShowNext((v) => !v)}
            placeholder="Enter new strong password"
          />
          {next !== "" && (
            <div className="mt-1" aria-label="Password strength">
              <div className="flex items-center justify-between text-[11px]">
                <span className="text-secondary">Password Strength:</span>
                <span className={mergeClasses("font-semibold", colour.text)}>{strength.label}</span>
              </div>
              <div className="mt-1 flex h-1.5 gap-1 overflow-hidden rounded-full bg-app">
                {[1, 2, 3, 4].map((segment) => (
                  <span
                    key={segment}
                    data-filled={segment <= strength.level}
                    className={mergeClasses(
                      "h-full flex-1 rounded-full transition-colors duration-300",
                      segment <= strength.level ? colour.fill : "bg-transparent",
                    )}
                  />
                ))}
              </div>
            </div>
          )}
        </div>

        <div className="flex flex-col gap-1">
          <label htmlFor="cp-confirm" className="text-caption font-medium text-secondary">
            Confirm New Password
          </label>
          <div className="relative">
            <SecretInput
              id="cp-confirm"
              label="confirmation"
              required
              value={confirmation}
              onChange={setConfirmation}
              shown={showConfirmation}
              onToggle={() => setShowConfirmation((v) => !v)}
              placeholder="Re-type new password"
              className={mergeClasses(
                "pr-14",
                match && "border-status-ok/60 focus:ring-status-ok",
                mismatch && "border-status-crit/60 focus:ring-status-crit",
              )}
            />
            {match && (
              <Check
                className="pointer-events-none absolute right-8 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-status-ok"
                aria-label="Passwords match"
              />
            )}
          </div>
          {mismatch && <p className="text-[11px] font-medium text-status-crit">Passwords do not match</p>}
        </div>

        {ownAccount && (
          <label className="flex items-start gap-2 text-caption">
            <input
              type="checkbox"
              className="mt-0.5 accent-accent"
              checked={updateSaved}
              onChange={(e) => setUpdateSaved(e.target.checked)}
            />
            <span>
              <span className="block font-medium text-primary">
                Automatically update saved credentials in Veltor Console
              </span>
              <span className="block text-[11px] text-muted">
                Saves the new password securely in your native OS Keychain so future connections and telemetry
                continue uninterrupted.
              </span>
            </span>
          </label>
        )}

        {error !== null && (
          <div role="alert" className="flex gap-2 rounded border border-status-crit/25 bg-status-crit/10 p-3 text-[12px] text-status-crit">
            <CircleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
            <div className="min-w-0">
              <p className="font-semibold">Failed to change password</p>
              <p className="allow-select mt-1 break-all font-mono text-[11px]">{error}</p>
              <p className="mt-1 text-[11px] text-secondary">
                Tip: If you are not connected as root, ensure you provided the correct current password or have sudo
                privileges.
              </p>
            </div>
          </div>
        )}

        {success !== null && (
          <div role="status" className="flex gap-2 rounded border border-status-ok/25 bg-status-ok/10 p-3 text-[12px] text-status-ok">
            <CircleCheck className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
            <div className="min-w-0">
              <p className="font-semibold">Password Changed Successfully</p>
              <p className="mt-1 text-[11px] text-secondary">{success}</p>
            </div>
          </div>
        )}

        <div className="flex justify-end gap-2 border-t border-border-subtle pt-4">
          <Button variant="secondary" size="sm" disabled={submitting} onClick={() => onOpenChange(false)}>
            {success !== null ? "Done" : "Cancel"}
          </Button>
          <Button type="submit" variant="primary" size="sm" className="min-w-[150px]" disabled={!canSubmit}>
            {submitting ? (
              <>
                <RefreshCw className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
                Updating on Server...
              </>
            ) : (
              <>
                <KeyRound className="h-3.5 w-3.5" aria-hidden="true" />
                Change Password
              </>
            )}
          </Button>
        </div>
      </form>
    </ModalFrame>
  );
}
