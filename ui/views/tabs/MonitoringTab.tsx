import type { ServerConfig } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface MonitoringTabProps {
  server: ServerConfig;
}

export function MonitoringTab(_props: MonitoringTabProps) {
  return <Placeholder name="Monitoring" />;
}
