import type { AppSettings, LiveMetrics, ServerConfig, SystemInfo } from "../../lib/records";
import { Placeholder } from "../../components/Placeholder";

export interface WindowsDesktopTabProps {
  server: ServerConfig;
  settings: AppSettings;
  sysInfo: SystemInfo | null;
  metrics: LiveMetrics | null;
}

export function WindowsDesktopTab(_props: WindowsDesktopTabProps) {
  return <Placeholder name="Windows GUI (RDP)" />;
}
