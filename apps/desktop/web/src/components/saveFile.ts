// Saving text the interface made to a file the user picks. The page offers it
// as a download of a blob it created; the shell asks where to save it (and
// refuses downloads of anything else).
import type { PageDownloadEvent } from "../bridge/events";
import { nextSaveEnd } from "../state/fileSaves";

/** The name a file is offered under: no folders, no control characters. */
export function fileNameFor(name: string): string {
  const last = name.split(/[\\/]/).pop() ?? "";
  // eslint-disable-next-line no-control-regex
  const clean = last.replace(/[\u0000-\u001f\u007f]/g, "").trim();
  return clean && clean !== "." && clean !== ".." ? clean : "download";
}

/**
 * Starts the save of `text` as `name`; the save dialog belongs to the shell,
 * which tells how the save ended.
 */
export function saveTextFile(name: string, text: string, type = "application/json"): Promise<PageDownloadEvent> {
  const ended = nextSaveEnd();
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileNameFor(name);
  link.hidden = true;
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The download reads the blob after the click has returned.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
  return ended;
}
