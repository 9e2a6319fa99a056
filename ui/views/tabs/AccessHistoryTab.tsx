import type { ServerConfig } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface AccessHistoryTabProps {
  server: ServerConfig;
}

export function AccessHistoryTab(_props: AccessHistoryTabProps) {
  return <Placeholder name="Access History" />;
}
