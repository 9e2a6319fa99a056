import type { ServerConfig } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface NetworkingTabProps {
  server: ServerConfig;
}

export function NetworkingTab(_props: NetworkingTabProps) {
  return <Placeholder name="Networking" />;
}
