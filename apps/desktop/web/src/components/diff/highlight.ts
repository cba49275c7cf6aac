// Syntax colouring of diff lines by the file's language. Lines are coloured
// one at a time (a diff shows fragments, never a whole file), so a construct
// spanning lines may lose its colour; the text itself is always exact.
import hljs from "highlight.js/lib/common";

/** The highlight.js language for a diff: the one the native side named, else the path's extension. */
export function languageFor(path: string, named?: string | null): string | null {
  for (const candidate of [named, path.split("/").pop()?.split(".").pop()]) {
    const name = candidate?.toLowerCase();
    if (name && hljs.getLanguage(name)) return name;
  }
  return null;
}

const escapes: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
export const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => escapes[c]);

/**
 * Lines longer than this are shown uncoloured: colouring costs time in
 * proportion to the length, and a generated or minified line gains nothing.
 */
export const HIGHLIGHT_LINE_BUDGET = 1000;

/** The line as safe HTML: highlight.js escapes the text it colours. */
export function highlightLine(content: string, language: string | null): string {
  if (!language || content.length > HIGHLIGHT_LINE_BUDGET) return escapeHtml(content);
  try {
    return hljs.highlight(content, { language, ignoreIllegals: true }).value;
  } catch {
    return escapeHtml(content);
  }
}
