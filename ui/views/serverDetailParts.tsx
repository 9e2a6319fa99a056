// The detail view's own pieces: the Overview cards, the power confirmation and the credentials form.
import * as Dialog from "@radix-ui/react-dialog";
import { useQueryClient } from "@tanstack/react-query";
import { Activity, Cpu, Key, KeyRound, RotateCw, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../components/Button";
import { ModalFrame } from "../components/ModalFrame";
import { inputClass } from "../components/serverForm";
import { BackendClient, secretKeys } from "../lib/backendClient";
import { mergeClasses } from "../lib/mergeClasses";
import type { AuthType, ServerConfig, SystemInfo } from "../lib/records";
import { queryKeys, useServerMutation } from "../lib/queries";
import { formatUptimeLong, type OverviewFigures } from "./serverFigures";

export function Overview({
  figures,
  sysInfo,
  connected,
  loading,
  error,
  onUpdateCredentials,
}: {
  figures: OverviewFigures;
  sysInfo: SystemInfo | null;
  connected: boolean;
  loading: boolean;
  error: string | null;
  onUpdateCredentials: () => void;
}) {
  let indicator = { dot: "bg-status-crit", text: "text-status-crit", label: "Disconnected / Auth Required" };
  if (connected) indicator = { dot: "bg-status-ok animate-pulse", text: "text-status-ok", label: "Connected · Live Telemetry" };
  else if (loading) indicator = { dot: "bg-amber-600 dark:bg-amber-400 animate-ping", text: "text-amber-700 dark:text-amber-400", label: "Connecting / Probing..." };

  return (
    <>
      <section aria-label="Server Summary" className="rounded-xl border border-border-subtle bg-surface p-5">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <h2 className="flex items-center gap-2 text-section-title text-primary">
            <Activity className="h-4 w-4 text-accent" aria-hidden="true" />
            Server Summary
          </h2>
          <span className={mergeClasses("flex items-center gap-2 text-caption font-medium", indicator.text)}>
            <span className={mergeClasses("h-2 w-2 rounded-full", indicator.dot)} aria-hidden="true" />
            <span data-testid="connection-indicator">{indicator.label}</span>
          </span>
        </div>
        {error !== null && (
          <div
            role="alert"
            className="mt-4 flex items-center gap-2 rounded border border-rose-500/25 bg-rose-500/10 px-3 py-2 text-caption text-rose-700 dark:text-rose-300"
          >
            <TriangleAlert className="h-4 w-4 shrink-0" aria-hidden="true" />
            <p className="min-w-0 flex-1 break-words">
              <span className="font-semibold">SSH Connection Alert: </span>
              {error}
            </p>
            <Button variant="secondary" size="sm" onClick={onUpdateCredentials}>
              Update Credentials
            </Button>
          </div>
        )}
        <div className="mt-4 grid grid-cols-1 gap-4 md:grid-cols-3">
          <FigureCard
            title="CPU"
            icon={<Cpu className="h-4 w-4 text-accent" />}
            rows={[
              ["Total Cores", `${figures.cores} Cores`],
              ["Used", figures.cpuUsed],
            ]}
            bar={figures.cpuBar}
            barClass="bg-accent"
            footer={
              <p className="mt-2 truncate text-[11px] text-muted" title={figures.cpuModel ?? "Generic CPU"}>
                {figures.cpuModel ?? "CPU"}
              </p>
            }
          />
          <FigureCard
            title="RAM"
            icon={<Activity className="h-4 w-4 text-status-ok" />}
            rows={[
              ["Total", figures.ramTotal],
              ["Used", figures.ramUsed],
              ["Available", figures.ramAvailable, "text-status-ok"],
              ["Usage", figures.ramUsage],
            ]}
            bar={figures.ramBar}
            barClass="bg-status-ok"
          />
          <FigureCard
            title="Storage"
            icon={<RotateCw className="h-4 w-4 text-accent" />}
            rows={[
              ["Total", figures.diskTotal],
              ["Used", figures.diskUsed],
              ["Available", figures.diskAvailable, "text-status-ok"],
              ["Usage", figures.diskUsage],
            ]}
            bar={figures.diskBar}
            barClass="bg-accent"
          />
        </div>
      </section>

      <section aria-label="System Information" className="rounded-xl border border-border-subtle bg-surface p-5">
        <h2 className="text-section-title text-primary">System Information</h2>
        <dl className="mt-4 grid grid-cols-2 gap-4 sm:grid-cols-4">
          {(
            [
              ["Operating System", sysInfo ? `${sysInfo.os_name} ${sysInfo.os_version}` : "Linux"],
              ["Kernel", sysInfo?.kernel || "—"],
              ["Architecture", sysInfo?.arch || "—"],
              ["Uptime", formatUptimeLong(sysInfo?.uptime_seconds)],
            ] as const
          ).map(([label, value]) => (
            <div key={label} className="min-w-0">
              <dt className="text-caption text-muted">{label}</dt>
              <dd className="mt-0.5 truncate text-body font-medium text-primary">{value}</dd>
            </div>
          ))}
        </dl>
      </section>
    </>
  );
}

function FigureCard({
  title,
  icon,
  rows,
  bar,
  barClass,
  footer,
}: {
  title: string;
  icon: ReactNode;
  rows: readonly (readonly [string, string, string?])[];
  bar: number;
  barClass: string;
  footer?: ReactNode;
}) {
  return (
    <section aria-label={title} className="rounded-lg border border-border-subtle bg-app p-4">
      <div className="flex items-center justify-between">
        <h3 className="text-caption font-semibold uppercase tracking-wider text-secondary">{title}</h3>
        <span aria-hidden="true">{icon}</span>
      </div>
      <dl className="mt-3 flex flex-col gap-1.5">
        {rows.map(([label, value, colour]) => (
          <div key={label} className="flex items-center justify-between gap-2 text-caption">
            <dt className="text-secondary">{label}</dt>
            <dd className={mergeClasses("font-mono text-primary", colour)}>{value}</dd>
          </div>
        ))}
      </dl>
      <div className="mt-3 h-1.5 overflow-hidden rounded-full bg-border-subtle">
        <div
          role="meter"
          aria-label={`${title} usage`}
          aria-valuenow={Math.round(bar)}
          aria-valuemin={0}
          aria-valuemax={100}
          className={mergeClasses("h-full rounded-full transition-all", barClass)}
          style={{ width: `${bar}%` }}
        />
      </div>
      {footer}
    </section>
  );
}

export type PowerAction = "reboot" | "stop";

export const POWER_TEXT: Record<
  PowerAction,
  { title: string; text: (s: ServerConfig) => string; confirm: string; sent: string }
> = {
  reboot: {
    title: "Reboot Server?",
    text: (s) =>
      `Are you sure you want to reboot ${s.name} (${s.host})? All active SSH connections, web apps, and background processes will restart.`,
    confirm: "Confirm Reboot",
    sent: "Reboot command sent.",
  },
  stop: {
    title: "Power Off Server?",
    text: (s) =>
      `Are you sure you want to power off ${s.name} (${s.host})? The operating system will shut down completely. To turn it back on, use your cloud VPS hosting panel.`,
    confirm: "Confirm Power Off",
    sent: "Shutdown signal sent.",
  },
};

export function PowerConfirmation({
  action,
  server,
  onCancel,
  onConfirm,
}: {
  action: PowerAction | null;
  server: ServerConfig;
  onCancel: () => void;
  onConfirm: (action: PowerAction) => void;
}) {
  // Keeps the last texts while the card closes.
  const shown = useRef<PowerAction>("reboot");
  if (action) shown.current = action;
  const kind = shown.current;
  const text = POWER_TEXT[kind];
  return (
    <ModalFrame
      open={action !== null}
      onOpenChange={(open) => !open && onCancel()}
      dismissible={false}
      className="max-w-[28rem]"
    >
      <div className="flex items-start gap-4">
        <span
          className={mergeClasses(
            "flex h-10 w-10 shrink-0 items-center justify-center rounded-full",
            kind === "reboot" ? "bg-status-warn/10 text-status-warn" : "bg-status-crit/10 text-status-crit",
          )}
        >
          <TriangleAlert className="h-5 w-5" aria-hidden="true" />
        </span>
        <div className="min-w-0">
          <Dialog.Title className="text-section-title text-primary">{text.title}</Dialog.Title>
          <Dialog.Description className="mt-1 text-body text-secondary">{text.text(server)}</Dialog.Description>
        </div>
      </div>
      <div className="mt-6 flex justify-end gap-2">
        <Button variant="secondary" onClick={onCancel}>
          Cancel
        </Button>
        <Button variant={kind === "reboot" ? "primary" : "danger"} onClick={() => onConfirm(kind)}>
          {text.confirm}
        </Button>
      </div>
    </ModalFrame>
  );
}

export function CredentialsDialog({
  open,
  server,
  passwordStored,
  onOpenChange,
  onSaved,
  onFailed,
  onChangePassword,
}: {
  open: boolean;
  server: ServerConfig;
  passwordStored: boolean;
  onOpenChange: (open: boolean) => void;
  onSaved: (record: ServerConfig) => void;
  onFailed: (error: unknown) => void;
  onChangePassword: () => void;
}) {
  const [kind, setKind] = useState<AuthType>(server.auth_type || "password");
  const [password, setPassword] = useState("");
  const [keyPath, setKeyPath] = useState(server.key_path || "~/.ssh/id_rsa");
  const client = useQueryClient();

  // The form starts over for each server; for the same server it keeps its choices.
  useEffect(() => {
    setKind(server.auth_type || "password");
    setPassword("");
    setKeyPath(server.key_path || "~/.ssh/id_rsa");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [server.id]);

  useEffect(() => {
    // A typed password does not stay in the page once the dialog is gone.
    if (!open) setPassword("");
  }, [open]);

  // A failed secret means the record is not saved.
  const saving = useServerMutation(server.id, {
    mutationFn: async () => {
      if (kind === "password" && password !== "") {
        const keyRef = secretKeys.password(server.id);
        await BackendClient.storeSecret(keyRef, password);
        client.setQueryData(queryKeys.secretStored(keyRef), true);
        setPassword("");
      }
      const record: ServerConfig = {
        ...server,
        auth_type: kind,
        key_path: kind === "private_key" ? keyPath : null,
      };
      await BackendClient.saveServer(record);
      return record;
    },
  });
  const save = () => saving.mutate(undefined, { onSuccess: onSaved, onError: onFailed });

  return (
    <ModalFrame open={open} onOpenChange={onOpenChange} dismissible={false} className="max-w-[28rem]">
      <div className="flex items-start gap-4">
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-accent/10 text-accent">
          <Key className="h-5 w-5" aria-hidden="true" />
        </span>
        <div className="min-w-0">
          <Dialog.Title className="text-section-title text-primary">
            SSH Credentials ({server.username}@{server.host})
          </Dialog.Title>
          <Dialog.Description className="mt-1 text-caption text-secondary">
            Update your authentication details to ensure OpenSSH terminal commands and live metrics can connect
            seamlessly.
          </Dialog.Description>
        </div>
      </div>

      <div className="mt-5 flex gap-2">
        {(
          [
            ["password", "Password"],
            ["private_key", "Private Key File"],
          ] as const
        ).map(([value, label]) => (
          <button
            key={value}
            type="button"
            aria-pressed={kind === value}
            onClick={() => setKind(value)}
            className={mergeClasses(
              "flex-1 rounded border px-3 py-2 text-body transition-colors",
              kind === value
                ? "border-accent bg-elevated font-semibold text-primary"
                : "border-border-subtle text-secondary hover:border-border-strong",
            )}
          >
            {label}
          </button>
        ))}
      </div>

      <div className="mt-4 flex flex-col gap-1">
        {kind === "password" ? (
          <>
            <div className="flex items-center justify-between">
              <label htmlFor="credentials-password" className="text-caption font-medium text-secondary">
                SSH Password
              </label>
              {passwordStored && <span className="text-[11px] text-status-ok">✓ Saved in secure vault</span>}
            </div>
            <input
              id="credentials-password"
              type="password"
              autoComplete="off"
              className={mergeClasses(inputClass, "font-mono")}
              value={password}
              placeholder={passwordStored ? "•••••••• (Saved in vault — enter new to replace)" : "Enter SSH password"}
              onChange={(e) => setPassword(e.target.value)}
            />
            <p className="text-[11px] text-muted">
              {passwordStored
                ? "Password is saved and automatically used whenever the app opens."
                : "Password is saved securely into your native OS Keychain."}
            </p>
          </>
        ) : (
          <>
            <label htmlFor="credentials-key-path" className="text-caption font-medium text-secondary">
              Private Key Path (.pem / id_rsa)
            </label>
            <input
              id="credentials-key-path"
              className={mergeClasses(inputClass, "font-mono")}
              value={keyPath}
              placeholder="~/.ssh/id_rsa or ~/.ssh/id_ed25519"
              onChange={(e) => setKeyPath(e.target.value)}
            />
            <p className="text-[11px] text-muted">Path to your private key file on this computer.</p>
          </>
        )}
      </div>

      <div className="mt-4 flex items-center gap-2 rounded bg-elevated px-3 py-2 text-caption text-secondary">
        <KeyRound className="h-3.5 w-3.5 shrink-0 text-accent" aria-hidden="true" />
        <span className="flex-1">Need to change password on the remote host?</span>
        <button type="button" className="font-medium text-accent hover:underline" onClick={onChangePassword}>
          Change on Server →
        </button>
      </div>

      <div className="mt-6 flex justify-end gap-2">
        <Button variant="secondary" onClick={() => onOpenChange(false)}>
          Cancel
        </Button>
        <Button variant="primary" disabled={saving.isPending} onClick={save}>
          {saving.isPending ? "Saving..." : "Save Credentials"}
        </Button>
      </div>
    </ModalFrame>
  );
}
