import "../styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Ui13Harness as AppRoot } from "./Ui13Harness";

const mount = document.getElementById("root");
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
