import { Cpu, Download, KeyRound, Plus, ShieldAlert } from "lucide-react";
import { Button } from "./Button";

export interface WelcomeScreenProps {
  onAddServer: () => void;
  onImportConfig: () => void;
}

const NOTES = [
  { Icon: ShieldAlert, title: "No account", text: "Zero registration, sign-up, or external cloud dependencies." },
  { Icon: KeyRound, title: "OS Keychain", text: "Keys and passphrases are stored in your native system vault." },
  { Icon: Cpu, title: "No telemetry", text: "App connects directly over SSH. No tracking or telemetry." },
] as const;

// Squares at the ends of the horizontal axis and above/below left and right of the centre.
const NODES = [
  [28, 70],
  [252, 70],
  [90, 28],
  [190, 28],
  [90, 112],
  [190, 112],
] as const;

function FleetDrawing() {
  return (
    <svg width="280" height="140" viewBox="0 0 280 140" aria-hidden="true" className="text-border-strong">
      <g stroke="currentColor" fill="none">
        <line x1="0" y1="70" x2="280" y2="70" strokeDasharray="4 4" />
        <line x1="140" y1="0" x2="140" y2="140" strokeDasharray="4 4" />
        {NODES.slice(2).map(([x, y]) => (
          <line key={`l${x}-${y}`} x1={x} y1={y} x2="140" y2="70" strokeOpacity="0.6" />
        ))}
        {NODES.map(([x, y]) => (
          <g key={`n${x}-${y}`}>
            <rect x={x - 12} y={y - 12} width="24" height="24" rx="3" className="fill-surface" />
            <circle cx={x} cy={y} r="1.5" className="fill-muted" stroke="none" />
          </g>
        ))}
        <rect x="122" y="52" width="36" height="36" rx="3" className="fill-surface stroke-accent" />
        <rect x="128" y="58" width="24" height="24" rx="2" className="fill-accent" fillOpacity="0.15" stroke="none" />
        <circle cx="140" cy="70" r="2" className="fill-accent" stroke="none" />
      </g>
    </svg>
  );
}

export function WelcomeScreen({ onAddServer, onImportConfig }: WelcomeScreenProps) {
  return (
    <div className="flex h-full w-full items-center justify-center overflow-y-auto p-6">
      <div className="flex w-full max-w-[42rem] select-none flex-col items-center gap-8 text-center">
        <div className="flex flex-col items-center gap-2">
          <h1 className="text-[24px] font-bold leading-8 tracking-tight text-primary">Veltor Console</h1>
          <p className="text-section-title font-normal text-secondary">Manage your servers from one place.</p>
          <p className="text-metadata font-medium text-muted">
            Secure <span aria-hidden="true">•</span> Local <span aria-hidden="true">•</span> Open Source
          </p>
        </div>
        <FleetDrawing />
        {/* At most 20 rem when stacked; side by side the two labels need a little more. */}
        <div className="flex w-full max-w-[20rem] flex-col gap-2 sm:w-auto sm:max-w-none sm:flex-row">
          <Button variant="primary" size="lg" className="whitespace-nowrap" onClick={onAddServer}>
            <Plus className="h-4 w-4" aria-hidden="true" />
            Add Your First Server
          </Button>
          <Button variant="secondary" size="lg" className="whitespace-nowrap" onClick={onImportConfig}>
            <Download className="h-4 w-4" aria-hidden="true" />
            Import Configuration
          </Button>
        </div>
        <div className="grid w-full max-w-[32rem] grid-cols-1 gap-4 border-t border-border-subtle pt-6 text-left sm:grid-cols-3">
          {NOTES.map(({ Icon, title, text }) => (
            <div key={title} className="flex gap-2">
              <Icon className="mt-0.5 h-4 w-4 shrink-0 text-secondary" aria-hidden="true" />
              <div>
                <p className="text-caption font-semibold text-primary">{title}</p>
                <p className="text-caption text-muted">{text}</p>
              </div>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
