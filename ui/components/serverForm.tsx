// Pieces the add and edit dialogs share: field look, labelled fields and the choice cards.
import type { ReactNode } from "react";
import { mergeClasses } from "../lib/mergeClasses";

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

export function secretKeyOf(serverId: string): string {
  return `server_${serverId}_pwd`;
}
