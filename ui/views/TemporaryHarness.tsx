// TEMPORARY (removed before the branch is handed over): shows the terminal workspace or the
// desktop tab for a saved server until the root and the detail view mount them.
import { useEffect, useState } from "react";
import { BackendClient } from "../lib/backendClient";
import { DEFAULT_APP_SETTINGS, type ServerConfig } from "../lib/records";
import { TerminalWorkspace } from "./terminal/TerminalWorkspace";
import { WindowsDesktopTab } from "./tabs/WindowsDesktopTab";

export function TemporaryHarness({ kind, serverId }: { kind: string; serverId: string }) {
  const [server, setServer] = useState<ServerConfig | null>(null);
  const [gone, setGone] = useState(false);
  useEffect(() => {
    BackendClient.getServers().then((list) => setServer(list.find((s) => s.id === serverId) ?? null));
  }, [serverId]);
  if (!server) return <div>loading</div>;
  if (gone) return <div>disconnected</div>;
  return (
    <div className="h-screen w-screen bg-app p-0">
      {kind === "rdp" ? (
        <WindowsDesktopTab server={server} settings={DEFAULT_APP_SETTINGS} sysInfo={null} metrics={null} />
      ) : (
        <TerminalWorkspace server={server} settings={DEFAULT_APP_SETTINGS} onDisconnect={() => setGone(true)} />
      )}
    </div>
  );
}
