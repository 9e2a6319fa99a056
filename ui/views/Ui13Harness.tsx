// TEMPORARY stand-in for the root until it lands on main; removed before the branch is handed in.
import { useEffect, useState } from "react";
import { AddServerWizard } from "../components/AddServerWizard";
import { BackendClient } from "../lib/backendClient";
import type { ServerConfig } from "../lib/records";
import { ServerDetailView } from "./ServerDetailView";

export function Ui13Harness() {
  const [servers, setServers] = useState<ServerConfig[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [wizard, setWizard] = useState(false);
  useEffect(() => {
    BackendClient.getServers().then(setServers, () => undefined);
  }, []);
  const server = servers.find((s) => s.id === selected);
  return (
    <div className="flex h-full w-full bg-app text-primary">
      <nav aria-label="Main Navigation" className="w-56 shrink-0 border-r border-border-subtle p-2">
        <button type="button" aria-label="Add Server" onClick={() => setWizard(true)}>+</button>
        {servers.map((s) => (
          <button key={s.id} type="button" title={`${s.name} (${s.host})`} className="block" onClick={() => setSelected(s.id)}>
            {s.name}
          </button>
        ))}
      </nav>
      <main className="min-w-0 flex-1">
        {server ? (
          <ServerDetailView
            server={server}
            status="connected"
            onBack={() => setSelected(null)}
            onOpenConsole={() => undefined}
            onServerUpdated={(r) => setServers((l) => l.map((s) => (s.id === r.id ? r : s)))}
            onServerDeleted={(id) => setServers((l) => l.filter((s) => s.id !== id))}
          />
        ) : servers.length === 0 ? (
          <button type="button" onClick={() => setWizard(true)}>Add Your First Server</button>
        ) : (
          <p>Server Fleet</p>
        )}
      </main>
      <AddServerWizard
        open={wizard}
        onOpenChange={setWizard}
        onServerAdded={(s) => {
          void BackendClient.saveServer(s).then(() => {
            setServers((l) => [...l, s]);
            setSelected(s.id);
          });
        }}
      />
    </div>
  );
}
