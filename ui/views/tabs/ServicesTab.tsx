import type { ServerConfig } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface ServicesTabProps {
  server: ServerConfig;
}

export function ServicesTab(_props: ServicesTabProps) {
  return <Placeholder name="Services" />;
}
