// Commands the shell answers itself.
import type { UpdateInfo } from "../events";

declare module "../client" {
  interface CommandMap {
    core_ping: { args: Record<string, never>; result: null };
    /** Completes the launch; answers the milliseconds since the process started. */
    launch_ready: { args: Record<string, never>; result: number };
    update_status: { args: Record<string, never>; result: UpdateInfo | null };
    update_check: { args: Record<string, never>; result: unknown };
    update_install: { args: Record<string, never>; result: null };
    ui_set_zoom: { args: { percent: number }; result: null };
  }
}
export {};
