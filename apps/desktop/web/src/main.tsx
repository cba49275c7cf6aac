import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/app.css";
// The command areas declare the shapes of their answers when loaded.
import "./bridge/commands/catalogue";
import "./bridge/commands/history";
import "./bridge/commands/workspace";
import "./screens";
import { AppShell } from "./screens/shell/AppShell";
import { start } from "./start";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
void start();
