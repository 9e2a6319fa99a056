// The root's fleet-wide views bound to the fleet store and the cached figures. A refresh pass
// changes one server's status at a time; read here rather than in the root, such a change redraws
// the top bar's count, the sidebar and the dashboard, not the whole page with its dialogs.
import { AppSidebar, type AppSidebarProps } from "../components/AppSidebar";
import { FleetDashboard, type FleetDashboardProps } from "../components/FleetDashboard";
import { TopBar, type TopBarProps } from "../components/TopBar";
import { onlineCount, useFleetStore } from "../lib/fleet";
import { useFleetFigures } from "../lib/fleetFigures";

export function FleetTopBar(props: Omit<TopBarProps, "onlineCount" | "totalCount">) {
  const online = useFleetStore((s) => onlineCount(s.servers, s.statuses));
  const total = useFleetStore((s) => s.servers.length);
  return <TopBar {...props} onlineCount={online} totalCount={total} />;
}

export function FleetSidebar(props: Omit<AppSidebarProps, "servers" | "serverStatuses">) {
  const servers = useFleetStore((s) => s.servers);
  const statuses = useFleetStore((s) => s.statuses);
  return <AppSidebar {...props} servers={servers} serverStatuses={statuses} />;
}

export function FleetDashboardView(
  props: Omit<FleetDashboardProps, "servers" | "serverStatuses" | "serverMetrics" | "systemInfos">,
) {
  const servers = useFleetStore((s) => s.servers);
  const statuses = useFleetStore((s) => s.statuses);
  const { metrics, infos } = useFleetFigures();
  return <FleetDashboard {...props} servers={servers} serverStatuses={statuses} serverMetrics={metrics} systemInfos={infos} />;
}
