import "../styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { TemporaryHarness } from "./TemporaryHarness";

const mount = document.getElementById("root");
const harness = /^#harness\/(\w+)\/(.+)$/.exec(window.location.hash);
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      {harness ? <TemporaryHarness kind={harness[1] as string} serverId={decodeURIComponent(harness[2] as string)} /> : <AppRoot />}
    </StrictMode>,
  );
}
