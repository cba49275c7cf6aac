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

// Date's own toLocaleString builds a new formatter on every call, a tenth of
// a millisecond each: too much for the rows a scrolled list draws every
// frame. One formatter of the same fields, made on first use, writes the
// same text.
let dateTimeFormat: Intl.DateTimeFormat | undefined;
let dateFormat: Intl.DateTimeFormat | undefined;

/** A time stamp in the user's local time; an unreadable one as it came. */
export function localTime(iso: string | null | undefined): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  dateTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric",
  });
  return dateTimeFormat.format(d);
}

/** A valid date as the local calendar date alone, as toLocaleDateString writes it. */
export function localDate(d: Date): string {
  dateFormat ??= new Intl.DateTimeFormat(undefined, { year: "numeric", month: "numeric", day: "numeric" });
  return dateFormat.format(d);
}
