import type { ServerConfig } from "../lib/records";
import type { ServerStatus } from "../lib/status";
import { Placeholder } from "../components/Placeholder";

export type ServerTabKey =
  | "overview"
  | "monitoring"
  | "processes"
  | "files"
  | "services"
  | "networking"
  | "logs"
  | "security"
  | "access-history"
  | "console"
  | "rdp"
  | "details";

export interface ServerDetailViewProps {
  server: ServerConfig;
  status: ServerStatus;
  initialTab?: ServerTabKey;
  onBack: () => void;
  onOpenConsole: (server: ServerConfig) => void;
  onServerUpdated?: (server: ServerConfig) => void;
  onServerDeleted?: (id: string) => void;
}

export function ServerDetailView({ server }: ServerDetailViewProps) {
  return (
    <div className="h-full overflow-y-auto p-6">
      <Placeholder name={`Server details: ${server.name}`} />
    </div>
  );
}
