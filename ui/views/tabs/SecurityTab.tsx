import type { ServerConfig } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface SecurityTabProps {
  server: ServerConfig;
  onChangePassword?: () => void;
}

export function SecurityTab(_props: SecurityTabProps) {
  return <Placeholder name="Security" />;
}
