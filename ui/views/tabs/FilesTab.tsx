import type { ServerConfig } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface FilesTabProps {
  server: ServerConfig;
}

export function FilesTab(_props: FilesTabProps) {
  return <Placeholder name="Files" />;
}
