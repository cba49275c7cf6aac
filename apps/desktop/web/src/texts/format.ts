// How the page writes the values it is given: a text field that may be
// missing, any value as text, a size, a time stamp.

/** A value that should be text, or "" when it is not. */
export const textOf = (v: unknown): string => (typeof v === "string" ? v : "");

/** Any value as text: text as it is, nothing as "", anything else as JSON. */
export const str = (v: unknown): string => (v === null || v === undefined ? "" : typeof v === "string" ? v : JSON.stringify(v));

/** A size in bytes, KiB or MiB; a missing size as 0 B. */
export function formatBytes(n: unknown): string {
  const v = typeof n === "number" ? n : 0;
  if (v < 1024) return `${v} B`;
  if (v < 1024 * 1024) return `${(v / 1024).toFixed(1)} KiB`;
  return `${(v / 1024 / 1024).toFixed(1)} MiB`;
}

/** A time stamp in the user's local time; an unreadable one as it came. */
export function localTime(iso: string | null | undefined): string {
  if (!iso) return "";
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString();
}
