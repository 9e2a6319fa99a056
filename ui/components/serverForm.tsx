// Pieces the add and edit dialogs share: field look, labelled fields and the choice cards.
import { Key, ShieldCheck } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClasses } from "../lib/mergeClasses";
import type { ConnectionField } from "./testRefusal";

export type OsType = "linux" | "windows";

export const inputClass =
  "h-8 w-full rounded border border-border-strong bg-app px-2.5 text-body text-primary placeholder:text-muted focus:outline-none focus:ring-1 focus:ring-accent";

export function Field({
  id,
  label,
  hint,
  aside,
  className,
  children,
}: {
  id: string;
  label: string;
  hint?: ReactNode;
  aside?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div className={mergeClasses("flex flex-col gap-1", className)}>
      <div className="flex items-center justify-between gap-2">
        <label htmlFor={id} className="text-caption font-medium text-secondary">
          {label}
        </label>
        {aside}
      </div>
      {children}
      {hint && <p className="text-[11px] leading-4 text-muted">{hint}</p>}
    </div>
  );
}

// A large toggle button; `ring` adds the accent ring the operating system choice carries.
export function ChoiceCard({
  chosen,
  onChoose,
  icon,
  title,
  subtitle,
  ring = false,
}: {
  chosen: boolean;
  onChoose: () => void;
  icon: ReactNode;
  title: string;
  subtitle: string;
  ring?: boolean;
}) {
  return (
    <button
      type="button"
      aria-pressed={chosen}
      onClick={onChoose}
      className={mergeClasses(
        "flex flex-1 items-center gap-3 rounded-lg border p-3 text-left transition-colors",
        chosen
          ? "border-accent bg-elevated font-semibold text-primary"
          : "border-border-subtle text-secondary hover:border-border-strong",
        chosen && ring && "ring-1 ring-accent/40",
      )}
    >
      <span className="shrink-0 text-lg leading-none" aria-hidden="true">
        {icon}
      </span>
      <span className="min-w-0">
        <span className="block text-body">{title}</span>
        <span className="block text-caption font-normal text-muted">{subtitle}</span>
      </span>
    </button>
  );
}

export function OsChoice({ value, onChange }: { value: OsType; onChange: (os: OsType) => void }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-caption font-medium text-secondary">Server Operating System *</span>
      <div className="flex gap-3">
        <ChoiceCard
          chosen={value === "linux"}
          onChoose={() => onChange("linux")}
          icon="🐧"
          title="Linux Server"
          subtitle="Ubuntu, Debian, RHEL"
          ring
        />
        <ChoiceCard
          chosen={value === "windows"}
          onChoose={() => onChange("windows")}
          icon="🪟"
          title="Windows Server"
          subtitle="2019/2022/2025 (RDP GUI)"
          ring
        />
      </div>
    </div>
  );
}

// The number field's value; an emptied field reads 0.
export function portFromInput(input: HTMLInputElement): number {
  return Number.isNaN(input.valueAsNumber) ? 0 : input.valueAsNumber;
}

// Trimmed on leaving the field; nothing left means "root".
export function usernameOnBlur(value: string): string {
  const trimmed = value.trim();
  return trimmed === "" ? "root" : trimmed;
}

// Host, port, username and group: the same four fields in the add and the edit dialog, with
// their own labels and element ids. `invalid` marks the field a refused connection test named.
export function ConnectionFields({
  ids,
  labels,
  placeholders = {},
  host,
  port,
  username,
  groupName,
  onHost,
  onPort,
  onUsername,
  onGroupName,
  invalid = null,
}: {
  ids: { host: string; port: string; username: string; group: string };
  labels: { host: string; username: string };
  placeholders?: { host?: string; username?: string; group?: string };
  host: string;
  port: number;
  username: string;
  groupName: string;
  onHost: (host: string) => void;
  onPort: (port: number) => void;
  onUsername: (username: string) => void;
  onGroupName: (group: string) => void;
  invalid?: ConnectionField | null;
}) {
  const mono = mergeClasses(inputClass, "font-mono");
  const marked = (field: ConnectionField) =>
    invalid === field ? { "aria-invalid": true, className: mergeClasses(mono, "border-status-crit ring-1 ring-status-crit") } : { className: mono };
  return (
    <>
      <div className="grid grid-cols-3 gap-3">
        <Field id={ids.host} label={labels.host} className="col-span-2">
          <input
            id={ids.host}
            {...marked("host")}
            value={host}
            placeholder={placeholders.host}
            onChange={(e) => onHost(e.target.value.trim())}
          />
        </Field>
        <Field id={ids.port} label="SSH Port *">
          <input id={ids.port} type="number" {...marked("port")} value={port} onChange={(e) => onPort(portFromInput(e.target))} />
        </Field>
      </div>
      <div className="grid grid-cols-2 gap-3">
        <Field id={ids.username} label={labels.username}>
          <input
            id={ids.username}
            {...marked("username")}
            value={username}
            placeholder={placeholders.username}
            onChange={(e) => onUsername(e.target.value)}
            onBlur={(e) => onUsername(usernameOnBlur(e.target.value))}
          />
        </Field>
        <Field id={ids.group} label="Group Name (Optional)">
          <input
            id={ids.group}
            className={inputClass}
            value={groupName}
            placeholder={placeholders.group}
            onChange={(e) => onGroupName(e.target.value)}
          />
        </Field>
      </div>
    </>
  );
}

export function AuthMethodChoice({
  method,
  onChange,
  keyTitle,
  keySubtitle,
  passwordSubtitle,
}: {
  method: string;
  onChange: (method: "private_key" | "password") => void;
  keyTitle: string;
  keySubtitle: string;
  passwordSubtitle: string;
}) {
  return (
    <div className="flex gap-3">
      <ChoiceCard
        chosen={method === "private_key"}
        onChoose={() => onChange("private_key")}
        icon={<Key className="h-5 w-5 text-accent" />}
        title={keyTitle}
        subtitle={keySubtitle}
      />
      <ChoiceCard
        chosen={method === "password"}
        onChoose={() => onChange("password")}
        icon={<ShieldCheck className="h-5 w-5 text-secondary" />}
        title="Password"
        subtitle={passwordSubtitle}
      />
    </div>
  );
}
