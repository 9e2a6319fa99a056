import type { ServerConfig } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface ProcessesTabProps {
  server: ServerConfig;
}

export function ProcessesTab(_props: ProcessesTabProps) {
  return <Placeholder name="Processes" />;
}
