import "../styles/index.css";
// The terminal's own sheet, in the one style sheet of the page although its script loads later.
import "@xterm/xterm/css/xterm.css";
import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { queryClient } from "../lib/queryClient";
import { AppRoot } from "./AppRoot";

const mount = document.getElementById("root");
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <AppRoot />
      </QueryClientProvider>
    </StrictMode>,
  );
}
