import { useQueryClient } from "@tanstack/react-query";
import { Terminal } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AddServerWizard } from "../components/AddServerWizard";
import type { AppView } from "../components/AppSidebar";
import { Button } from "../components/Button";
import { CommandPalette } from "../components/CommandPalette";
import { EditServerDialog } from "../components/EditServerDialog";
import { ShortcutsDialog } from "../components/ShortcutsDialog";
import { SplashScreen } from "../components/SplashScreen";
import { WelcomeScreen } from "../components/WelcomeScreen";
import { BackendClient } from "../lib/backendClient";
import { offerDownload } from "../lib/download";
import { errorText } from "../lib/errors";
import { passRunning, refreshPass, useFleetStore } from "../lib/fleet";
import { useForgetUnlisted } from "../lib/fleetFigures";
import { appSettingsQuery, serversQuery } from "../lib/queries";
import { DEFAULT_APP_SETTINGS, type AppSettings, type ServerConfig } from "../lib/records";
import { bundleFileName, importResultText, makeBundle, planImport, readBundle } from "../lib/serverBundle";
import { useThemeStore } from "../lib/theme";
import { FleetDashboardView, FleetSidebar, FleetTopBar } from "./fleetViews";
import { ServerDetailView } from "./ServerDetailView";
import { SettingsView } from "./SettingsView";
import { TerminalWorkspaceLazy } from "./terminal/TerminalWorkspaceLazy";

export const LAST_SELECTED_KEY = "vc_last_selected_server";
const REFRESH_MS = 8000;
// A configuration file is a few kilobytes; anything this big is not one.
const IMPORT_LIMIT_BYTES = 5 * 1024 * 1024;

function remember(id: string): void {
  try {
    localStorage.setItem(LAST_SELECTED_KEY, id);
  } catch {
    // Storage may be unavailable; remembering is a convenience only.
  }
}

function remembered(): string | null {
  try {
    return localStorage.getItem(LAST_SELECTED_KEY);
  } catch {
    return null;
  }
}

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"].includes(target.type);
}

function TerminalEmptyState({ onAddServer }: { onAddServer: () => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
      <span className="flex h-14 w-14 items-center justify-center rounded-full border border-border-strong bg-surface">
        <Terminal className="h-6 w-6 text-accent" aria-hidden="true" />
      </span>
      <h2 className="text-section-title text-primary">Interactive Terminal Console</h2>
      <p className="max-w-md text-body text-secondary">
        No servers configured yet. Add your first server to launch a real SSH terminal.
      </p>
      <Button variant="primary" onClick={onAddServer}>
        Add Server
      </Button>
    </div>
  );
}

export function AppRoot() {
  const client = useQueryClient();
  const setTheme = useThemeStore((s) => s.setTheme);
  const servers = useFleetStore((s) => s.servers);
  const selectedStatus = useFleetStore((s) => (s.selectedId === null ? undefined : s.statuses[s.selectedId]));
  const selectedId = useFleetStore((s) => s.selectedId);
  const fleet = useFleetStore.getState;
  useForgetUnlisted();
  const [settings, setSettings] = useState<AppSettings>(() => ({ ...DEFAULT_APP_SETTINGS }));
  const [view, setView] = useState<AppView>("dashboard");
  const [splash, setSplash] = useState(true);
  const [collapsed, setCollapsed] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [editing, setEditing] = useState<ServerConfig | null>(null);
  const importInput = useRef<HTMLInputElement>(null);
  const settingsSaved = useRef(false);

  const pass = useCallback((list: readonly ServerConfig[]) => void refreshPass(client, list), [client]);

  // Start-up: both loads at once; the splash runs on its own timer over them.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    client.fetchQuery(appSettingsQuery()).then(
      (stored) => {
        // A change saved meanwhile (keys work under the splash) is newer than this answer.
        if (settingsSaved.current) return;
        setSettings(stored);
        if (stored.theme === "light" || stored.theme === "dark" || stored.theme === "system") setTheme(stored.theme);
      },
      (error: unknown) => console.warn("Failed to load settings:", error),
    );
    client.fetchQuery(serversQuery()).then(
      (list) => {
        fleet().load(list);
        pass(list);
        const last = remembered();
        const restored = list.find((s) => s.id === last) ?? list.find((s) => s.pinned);
        if (restored) fleet().select(restored.id);
      },
      (error: unknown) => console.warn("Failed to load servers:", error),
    );
  }, [client, fleet, pass, setTheme]);

  // Every 8000 ms over the current list, except on the terminal screen. A tick is skipped while any
  // pass still runs: with unreachable servers (10 s each) passes would otherwise pile up.
  useEffect(() => {
    if (servers.length === 0 || view === "terminal") return undefined;
    const timer = setInterval(() => {
      if (!passRunning()) pass(fleet().servers);
    }, REFRESH_MS);
    return () => clearInterval(timer);
  }, [servers, view, fleet, pass]);

  const selected = useMemo(() => servers.find((s) => s.id === selectedId) ?? null, [servers, selectedId]);
  // A dialog stays bound to its server: once the server is gone, so is the dialog.
  const editingListed = editing !== null && servers.some((s) => s.id === editing.id) ? editing : null;

  const selectServer = useCallback(
    (server: ServerConfig) => {
      remember(server.id);
      fleet().select(server.id);
      setView("server-detail");
    },
    [fleet],
  );
  const showView = useCallback(
    (next: AppView) => {
      fleet().select(null);
      setView(next);
    },
    [fleet],
  );
  const openWizard = useCallback(() => setWizardOpen(true), []);
  const openConsole = useCallback(
    (server: ServerConfig) => {
      fleet().select(server.id);
      setView("terminal");
    },
    [fleet],
  );
  const refreshAll = useCallback(() => pass(fleet().servers), [fleet, pass]);

  const onServerAdded = async (server: ServerConfig) => {
    try {
      await BackendClient.saveServer(server);
    } catch (error) {
      console.warn("Failed to save server:", error);
      return;
    }
    remember(server.id);
    fleet().add(server);
    pass(fleet().servers);
    fleet().select(server.id);
    setView("server-detail");
  };

  const replaceServer = (server: ServerConfig) => {
    fleet().replace(server);
    pass([server]);
  };

  const removeServer = (id: string, alwaysLeave: boolean) => {
    fleet().remove(id);
    if (alwaysLeave || id === selectedId) {
      fleet().select(null);
      setView("dashboard");
    }
  };

  const saveSettings = (record: AppSettings) => {
    settingsSaved.current = true;
    setSettings(record);
    return BackendClient.updateAppSettings(record);
  };

  const exportData = async () => {
    let saved: ServerConfig[];
    try {
      saved = await client.fetchQuery(serversQuery());
    } catch (error) {
      window.alert(`Export failed: ${errorText(error, "the saved servers could not be read.")}`);
      return;
    }
    const now = new Date();
    offerDownload(makeBundle(saved, now), "application/json", bundleFileName(now));
    window.alert("Export bundle created.");
  };

  // One import at a time: a second file picked while one runs is ignored.
  const importing = useRef(false);
  const importFile = async (file: File) => {
    if (importing.current) return;
    importing.current = true;
    try {
      await importOne(file);
    } finally {
      importing.current = false;
    }
  };
  const importOne = async (file: File) => {
    if (file.size > IMPORT_LIMIT_BYTES) {
      window.alert("Import failed: the file is too large to be a configuration. Nothing was imported.");
      return;
    }
    let reading;
    try {
      reading = readBundle(await file.text());
    } catch (error) {
      window.alert(`Import failed: ${errorText(error, "the file could not be read.")} Nothing was imported.`);
      return;
    }
    if (!reading.ok) {
      window.alert(`Import failed: ${reading.error} Nothing was imported.`);
      return;
    }
    // Against what is stored, not the list in memory ("Clear Local Data" empties only that).
    let plan;
    try {
      plan = planImport(reading.servers, (await client.fetchQuery(serversQuery())).map((s) => s.id));
    } catch (error) {
      window.alert(`Import failed: ${errorText(error, "the saved servers could not be read.")} Nothing was imported.`);
      return;
    }
    let done = 0;
    let failure: string | null = null;
    for (const server of plan.save) {
      try {
        await BackendClient.saveServer(server);
        done += 1;
      } catch (error) {
        failure = errorText(error, "the backend refused the record.");
        break;
      }
    }
    try {
      // Servers already listed keep their status; the new ones wait for their first probe.
      const list = await client.fetchQuery(serversQuery());
      fleet().load(list);
      pass(list);
    } catch (error) {
      console.warn("Failed to load servers:", error);
    }
    window.alert(importResultText(plan, done, failure));
  };

  const clearData = () => {
    if (!window.confirm("Are you sure you want to clear local cache?")) return;
    fleet().clear();
    setView("dashboard");
  };

  // Global keys; Ctrl/Meta+K is the palette's own.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const mod = event.ctrlKey || event.metaKey;
      if (event.key === "?" && !mod && !isTextEntry(event.target)) {
        event.preventDefault();
        setShortcutsOpen((open) => !open);
      } else if (mod && event.key === ",") {
        event.preventDefault();
        fleet().select(null);
        setView("settings");
      } else if (mod && event.key.toLowerCase() === "n") {
        event.preventDefault();
        setWizardOpen(true);
      } else if (event.key === "Escape") {
        if (shortcutsOpen) setShortcutsOpen(false);
        else if (paletteOpen) setPaletteOpen(false);
        else if (wizardOpen) setWizardOpen(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shortcutsOpen, paletteOpen, wizardOpen, fleet]);

  let main;
  if (view === "settings") {
    main = (
      <SettingsView
        settings={settings}
        onSaveSettings={saveSettings}
        onExportData={() => void exportData()}
        onImportData={() => importInput.current?.click()}
        onClearData={clearData}
      />
    );
  } else if (view === "server-detail" && selected) {
    main = (
      <ServerDetailView
        key={selected.id}
        server={selected}
        status={selectedStatus ?? "offline"}
        onBack={() => showView("dashboard")}
        onOpenConsole={() => setView("terminal")}
        onServerUpdated={replaceServer}
        onServerDeleted={(id) => removeServer(id, true)}
      />
    );
  } else if (view === "terminal") {
    const target = selected ?? servers[0];
    main = target ? (
      <TerminalWorkspaceLazy key={target.id} server={target} settings={settings} onDisconnect={() => setView("dashboard")} />
    ) : (
      <TerminalEmptyState onAddServer={openWizard} />
    );
  } else if (servers.length === 0) {
    main = <WelcomeScreen onAddServer={openWizard} onImportConfig={() => importInput.current?.click()} />;
  } else {
    // The dashboard also stands for "dashboard with a server selected" (start-up restore, or back
    // from the terminal): the sidebar and the top bar name the selected server meanwhile.
    main = (
      <FleetDashboardView
        onSelectServer={selectServer}
        onAddServer={openWizard}
        onOpenConsole={openConsole}
        onEditServer={setEditing}
        onRefresh={refreshAll}
      />
    );
  }

  return (
    <div
      className={
        "flex h-full w-full select-none flex-col overflow-hidden bg-app text-primary " +
        (settings.density === "compact" ? "text-caption" : "text-body")
      }
    >
      <FleetTopBar
        onOpenCommandPalette={() => setPaletteOpen(true)}
        onOpenSettings={() => showView("settings")}
        activeServer={selected}
      />
      <div className="flex min-h-0 flex-1">
        <FleetSidebar
          collapsed={collapsed}
          onToggleCollapse={() => setCollapsed((c) => !c)}
          currentView={view}
          onSelectView={showView}
          selectedServerId={selected?.id ?? null}
          onSelectServer={selectServer}
          onAddServer={openWizard}
        />
        <main className="min-w-0 flex-1 overflow-hidden">{main}</main>
      </div>
      <input
        ref={importInput}
        type="file"
        accept="application/json,.json"
        aria-label="Configuration file to import"
        className="hidden"
        onChange={(event) => {
          const file = event.target.files?.[0];
          // Cleared at once, so choosing the same file again is a new choice.
          event.target.value = "";
          if (file) void importFile(file);
        }}
      />
      <CommandPalette
        open={paletteOpen}
        onOpenChange={setPaletteOpen}
        servers={servers}
        onSelectServer={selectServer}
        onOpenTerminal={(server?: ServerConfig) => {
          if (server) fleet().select(server.id);
          setView("terminal");
        }}
        onOpenDashboard={() => showView("dashboard")}
        onOpenSettings={() => showView("settings")}
      />
      <AddServerWizard open={wizardOpen} onOpenChange={setWizardOpen} onServerAdded={(s) => void onServerAdded(s)} />
      <ShortcutsDialog open={shortcutsOpen} onOpenChange={setShortcutsOpen} />
      {editingListed && (
        <EditServerDialog
          open
          server={editingListed}
          onOpenChange={(open) => !open && setEditing(null)}
          onServerUpdated={(server) => {
            replaceServer(server);
            setEditing(null);
          }}
          onServerDeleted={(id) => {
            removeServer(id, false);
            setEditing(null);
          }}
        />
      )}
      {splash && (
        <SplashScreen
          onComplete={() => setSplash(false)}
          reduceMotion={settings.reduce_motion}
          skipAnimation={settings.skip_launch_animation}
        />
      )}
    </div>
  );
}
