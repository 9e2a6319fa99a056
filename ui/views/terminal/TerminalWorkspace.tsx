import type { AppSettings, ServerConfig } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface TerminalWorkspaceProps {
  server: ServerConfig;
  settings: AppSettings;
  onDisconnect: () => void;
}

export function TerminalWorkspace({ server }: TerminalWorkspaceProps) {
  return (
    <div className="h-full p-6">
      <Placeholder name={`Terminal: ${server.name}`} />
    </div>
  );
}
