import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/app.css";
// The command areas declare the shapes of their answers when loaded.
import "./bridge/commands/catalogue";
import "./bridge/commands/history";
import "./bridge/commands/workspace";
// The frame's own palette entries come first, then every screen area's.
import "./shell/register";
import "./screens";
import { AppShell } from "./shell/AppShell";
import { start } from "./start";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
void start();
