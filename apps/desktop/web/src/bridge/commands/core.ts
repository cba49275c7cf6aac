// Commands the shell answers itself.
import { declareAnswerShapes } from "../client";
import type { UpdateInfo } from "../events";
import { anything, boolean, either, nothing, number, record, text } from "../shape";

/** The result of asking the update service, with the update when there is one. */
export interface UpdateCheck {
  currentVersion: string;
  updateAvailable: boolean;
  update: UpdateInfo | null;
}

declare module "../client" {
  interface CommandMap {
    core_ping: { args: Record<string, never>; result: null };
    /** Completes the launch; answers the milliseconds since the process started. */
    launch_ready: { args: Record<string, never>; result: number };
    update_status: { args: Record<string, never>; result: UpdateInfo | null };
    update_check: { args: Record<string, never>; result: UpdateCheck };
    update_install: { args: Record<string, never>; result: unknown };
    ui_set_zoom: { args: { percent: number }; result: null };
  }
}

const updateInfo = record({
  currentVersion: text,
  version: text,
  notes: either(text, nothing),
  pubDate: either(text, nothing),
  mandatory: boolean,
});

declareAnswerShapes({
  core_ping: nothing,
  launch_ready: number,
  update_status: either(updateInfo, nothing),
  update_check: record({ currentVersion: text, updateAvailable: boolean, update: either(updateInfo, nothing) }),
  // A successful install ends this process; no answer is read.
  update_install: anything,
  ui_set_zoom: nothing,
});
