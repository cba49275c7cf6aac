// The saves of files the page makes: the shell asks where to save and tells
// the page how the save ended ("page-download"). One save runs at a time (a
// save dialog is modal), so the end that arrives belongs to the save that
// waits for it.
import type { PageDownloadEvent } from "../bridge/events";

let waiting: ((end: PageDownloadEvent) => void)[] = [];

/** Resolves with how the next save ends; call it before the save starts. */
export function nextSaveEnd(): Promise<PageDownloadEvent> {
  return new Promise((resolve) => waiting.push(resolve));
}

export function announceSaveEnded(end: PageDownloadEvent): void {
  const waiters = waiting;
  waiting = [];
  for (const resolve of waiters) resolve(end);
}
