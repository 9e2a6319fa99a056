import type { ServerConfig } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface LogsTabProps {
  server: ServerConfig;
}

export function LogsTab(_props: LogsTabProps) {
  return <Placeholder name="Logs" />;
}
