import { useMutation } from "@tanstack/react-query";
import { AlertTriangle, Check, Database, Monitor, Moon, Shield, Sun, Terminal } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../components/Button";
import { errorText } from "../lib/errors";
import type { AppSettings } from "../lib/records";
import { useThemeStore, type Theme } from "../lib/theme";
import { DEFAULT_FONT_SIZE, DEFAULT_SCROLLBACK, MAX_FONT_SIZE, MAX_SCROLLBACK, MIN_FONT_SIZE } from "./terminal/terminalConfig";

export interface SettingsViewProps {
  settings: AppSettings;
  // Resolves once the backend has stored the record, rejects with its refusal.
  onSaveSettings: (settings: AppSettings) => Promise<unknown> | void;
  onExportData: () => void;
  onImportData: () => void;
  onClearData: () => void;
}

const SAVED_MS = 1500;

// A number field's text as the record's value: empty or unreadable gives 0.
export function fieldNumber(text: string): number {
  const n = Number(text);
  return text.trim() === "" || Number.isNaN(n) ? 0 : n;
}

type NumberKey = "terminal_scrollback" | "terminal_font_size";

// What the terminal pane can draw, as the backend keeps it: anything else is refused there, and
// with it every other change saved alongside. 0 stands for the default in both.
const NUMBER_RANGES: Record<NumberKey, { min: number; max: number; hint: string }> = {
  terminal_font_size: { min: MIN_FONT_SIZE, max: MAX_FONT_SIZE, hint: `${MIN_FONT_SIZE} to ${MAX_FONT_SIZE} px; 0 uses ${DEFAULT_FONT_SIZE}.` },
  terminal_scrollback: { min: 1, max: MAX_SCROLLBACK, hint: `Up to ${MAX_SCROLLBACK} lines; 0 uses ${DEFAULT_SCROLLBACK}.` },
};

// The value a number field's text stores, or null when the backend would refuse it.
export function storableNumber(key: NumberKey, text: string): number | null {
  const n = fieldNumber(text);
  const { min, max } = NUMBER_RANGES[key];
  return Number.isInteger(n) && (n === 0 || (n >= min && n <= max)) ? n : null;
}

function Section({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-3">
      <h2 className="flex items-center gap-2 text-section-title text-primary">
        {icon}
        {title}
      </h2>
      <div className="rounded-md border border-border-subtle bg-surface p-5">{children}</div>
    </section>
  );
}

function CheckRow({
  label,
  checked,
  onChange,
  strong = false,
  caption,
}: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  strong?: boolean;
  caption?: string;
}) {
  return (
    <label className="flex cursor-pointer items-start gap-2.5">
      <input
        type="checkbox"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
        className="mt-0.5 h-4 w-4 shrink-0 cursor-pointer accent-[var(--accent)]"
      />
      <span className="flex flex-col">
        <span className={strong ? "text-body font-semibold text-primary" : "text-body text-primary"}>{label}</span>
        {caption && <span className="text-caption text-secondary">{caption}</span>}
      </span>
    </label>
  );
}

export function SettingsView({ settings, onSaveSettings, onExportData, onImportData, onClearData }: SettingsViewProps) {
  const [working, setWorking] = useState<AppSettings>(() => ({ ...settings }));
  // Raw texts of the number fields, so that an empty field stays empty while it saves 0.
  const [numbers, setNumbers] = useState(() => ({
    terminal_scrollback: String(settings.terminal_scrollback),
    terminal_font_size: String(settings.terminal_font_size),
  }));
  const [savedCount, setSavedCount] = useState(0);
  // Every confirmed save draws the confirmation afresh, also while an earlier one still shows.
  const [savedTotal, setSavedTotal] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  const timers = useRef<number[]>([]);

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  // Each save shows the confirmation for 1500 ms from its own answer; an earlier timer is not
  // cancelled. Only the newest save's answer decides between "saved" and the failure, and no
  // answer reaches a view that has gone.
  const storing = useMutation({ mutationFn: (record: AppSettings) => Promise.resolve(onSaveSettings(record)) });
  const save = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => {
    const next = { ...working, [key]: value };
    setWorking(next);
    storing.mutate(next, {
      onSuccess: () => {
        setFailure(null);
        setSavedCount((n) => n + 1);
        setSavedTotal((n) => n + 1);
        timers.current.push(window.setTimeout(() => setSavedCount((n) => n - 1), SAVED_MS));
      },
      onError: (error) => setFailure(errorText(error, "The backend did not store the settings.")),
    });
  };

  const chooseTheme = (value: Theme) => {
    setTheme(value);
    save("theme", value);
  };

  // A text the backend cannot store is not sent: the record keeps the field's last good value,
  // so the other changes still save; the field says why it is not saved.
  const numberField = (key: NumberKey, text: string) => {
    setNumbers((n) => ({ ...n, [key]: text }));
    const value = storableNumber(key, text);
    if (value !== null) save(key, value);
  };
  const invalid = (key: NumberKey) => storableNumber(key, numbers[key]) === null;
  // "Preferences Saved" means the stored record is what the screen shows.
  const screenStored = !invalid("terminal_scrollback") && !invalid("terminal_font_size");

  const themes: ReadonlyArray<[Theme, string, ReactNode]> = [
    ["light", "Light", <Sun key="i" className="h-3.5 w-3.5" aria-hidden="true" />],
    ["dark", "Dark", <Moon key="i" className="h-3.5 w-3.5" aria-hidden="true" />],
    ["system", "System", <Monitor key="i" className="h-3.5 w-3.5" aria-hidden="true" />],
  ];

  return (
    <div className="h-full select-none overflow-y-auto">
      <div className="mx-auto flex max-w-[56rem] flex-col gap-6 p-6">
        <div className="flex items-start justify-between gap-4 border-b border-border-subtle pb-4">
          <div>
            <h1 className="text-page-title text-primary">Settings</h1>
            <p className="text-body text-secondary">
              Configure application preferences, terminal defaults, and local data.
            </p>
          </div>
          {failure !== null ? (
            <p role="alert" className="flex max-w-[24rem] items-start gap-1.5 text-caption font-medium text-status-crit">
              <AlertTriangle className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
              <span>{`Preferences not saved: ${failure}`}</span>
            </p>
          ) : (
            savedCount > 0 &&
            screenStored && (
              <p key={savedTotal} role="status" className="flex items-center gap-1.5 text-caption font-medium text-status-ok">
                <Check className="h-3.5 w-3.5" aria-hidden="true" />
                Preferences Saved
              </p>
            )
          )}
        </div>

        <Section icon={<Sun className="h-4 w-4 text-accent" aria-hidden="true" />} title="Appearance & Layout">
          <div className="flex flex-col gap-5 sm:flex-row sm:gap-10">
            <div role="group" aria-label="Color Theme" className="flex flex-col gap-2">
              <p className="text-caption font-medium text-secondary">Color Theme</p>
              <div className="flex gap-2">
                {themes.map(([value, label, icon]) => (
                  <Button
                    key={value}
                    size="sm"
                    variant={theme === value ? "primary" : "secondary"}
                    aria-pressed={theme === value}
                    onClick={() => chooseTheme(value)}
                  >
                    {icon}
                    {label}
                  </Button>
                ))}
              </div>
            </div>
            <div role="group" aria-label="Interface Density" className="flex flex-col gap-2">
              <p className="text-caption font-medium text-secondary">Interface Density</p>
              <div className="flex gap-2">
                {(
                  [
                    ["comfortable", "Comfortable"],
                    ["compact", "Compact"],
                  ] as const
                ).map(([value, label]) => (
                  <Button
                    key={value}
                    size="sm"
                    variant={working.density === value ? "primary" : "secondary"}
                    aria-pressed={working.density === value}
                    onClick={() => save("density", value)}
                  >
                    {label}
                  </Button>
                ))}
              </div>
            </div>
          </div>
          <div className="mt-5 flex flex-col gap-3 border-t border-border-subtle pt-4">
            <CheckRow
              label="Skip startup initialization animation"
              checked={working.skip_launch_animation}
              onChange={(v) => save("skip_launch_animation", v)}
            />
            <CheckRow
              label="Reduce motion (instant transitions)"
              checked={working.reduce_motion}
              onChange={(v) => save("reduce_motion", v)}
            />
          </div>
        </Section>

        <Section icon={<Terminal className="h-4 w-4 text-accent" aria-hidden="true" />} title="Terminal Preferences">
          <div className="flex flex-col gap-5">
            <CheckRow
              label="Terminal Safety Guardrails"
              strong
              caption="Warn before executing potentially destructive commands (e.g. `rm -rf /`, `mkfs`, `reboot`)."
              checked={working.terminal_safety_mode}
              onChange={(v) => save("terminal_safety_mode", v)}
            />
            <div className="flex flex-col gap-4 sm:flex-row sm:gap-8">
              {(
                [
                  ["terminal_scrollback", "Scrollback Lines", "w-32"],
                  ["terminal_font_size", "Font Size (px)", "w-24"],
                ] as const
              ).map(([key, label, width]) => (
                <div key={key} className="flex max-w-[16rem] flex-col gap-1.5">
                  <label className="flex flex-col gap-1.5">
                    <span className="text-caption font-medium text-secondary">{label}</span>
                    <input
                      type="number"
                      min={0}
                      max={NUMBER_RANGES[key].max}
                      step={1}
                      value={numbers[key]}
                      onChange={(e) => numberField(key, e.target.value)}
                      aria-invalid={invalid(key)}
                      aria-describedby={invalid(key) ? `${key}-error` : `${key}-hint`}
                      className={`h-8 ${width} rounded border bg-app px-2 text-body tabular-nums text-primary focus:outline-none ${
                        invalid(key) ? "border-status-crit focus:border-status-crit" : "border-border-strong focus:border-accent"
                      }`}
                    />
                  </label>
                  {invalid(key) ? (
                    <span id={`${key}-error`} className="text-caption font-medium text-status-crit">
                      {`Not saved: ${NUMBER_RANGES[key].hint} Saved value: ${working[key]}.`}
                    </span>
                  ) : (
                    <span id={`${key}-hint`} className="text-caption text-secondary">
                      {NUMBER_RANGES[key].hint}
                    </span>
                  )}
                </div>
              ))}
            </div>
          </div>
        </Section>

        <Section icon={<Shield className="h-4 w-4 text-status-ok" aria-hidden="true" />} title="Privacy & Telemetry">
          <p className="text-body text-secondary">
            Tamsolv is strictly local-first. We do not operate any tracking servers, analytics, or user accounts.
          </p>
          <p className="mt-3 flex items-center gap-2 rounded border border-border-subtle bg-app px-3 py-2 text-caption text-secondary">
            <span className="h-2 w-2 shrink-0 rounded-full bg-status-ok" aria-hidden="true" />
            <span>
              <b className="font-bold text-primary">Telemetry:</b> Disabled by design (Not collected).
            </span>
          </p>
        </Section>

        <Section icon={<Database className="h-4 w-4 text-accent" aria-hidden="true" />} title="Local Data Management">
          <div className="flex flex-wrap gap-2">
            <Button variant="secondary" onClick={onExportData}>
              Export Configuration
            </Button>
            <Button variant="secondary" onClick={onImportData}>
              Import Configuration
            </Button>
            <Button variant="danger" onClick={onClearData}>
              Clear Local Data
            </Button>
          </div>
        </Section>
      </div>
    </div>
  );
}
