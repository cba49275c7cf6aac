// How a path, ref or other name is shown. A name can hold characters that
// hide or fake what it is: a right-to-left override turns
// "untracked-<RLO>gnp.js" into what looks like "untracked-sj.png", and a
// newline or tab reads as a blank. Such a name is shown the way git's status
// quotes a path: in double quotes, with those characters escaped. Every other
// name is shown as it is. The native side quotes names in its own texts by
// the same rules, so the two always agree.
//
// The result is for reading only; the name itself (the value sent back to
// the program) never changes.

/** True for a character that could hide or disguise a name. */
export function isDisguising(cp: number): boolean {
  if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) return true; // controls: newline, tab, ...
  switch (cp) {
    case 0x00ad: // soft hyphen
    case 0x034f: // combining grapheme joiner
    case 0x061c: // Arabic letter mark
    case 0x115f:
    case 0x1160:
    case 0x17b4:
    case 0x17b5:
    case 0x3164:
    case 0xfeff: // zero-width no-break space
    case 0xffa0:
      return true;
  }
  return (
    (cp >= 0x180b && cp <= 0x180f) ||
    (cp >= 0x200b && cp <= 0x200f) || // zero-width characters, left-to-right and right-to-left marks
    (cp >= 0x2028 && cp <= 0x202e) || // line and paragraph separators, embeddings and overrides
    (cp >= 0x2060 && cp <= 0x206f) || // word joiner, invisible operators, isolates
    (cp >= 0xfff0 && cp <= 0xfffb) ||
    (cp >= 0x1d173 && cp <= 0x1d17a) ||
    (cp >= 0xe0000 && cp <= 0xe0fff) || // tags
    (cp >= 0xd800 && cp <= 0xdfff) // a lone surrogate: not a character at all
  );
}

// A file name's bytes that are not UTF-8 reach the page as the code points
// U+10FF80-U+10FFFF (U+10FF00 plus the byte), so that the name the page sends
// back is exact. They are shown as the bytes they stand for.
const BYTE_ESCAPE_BASE = 0x10ff00;
const isByteEscape = (cp: number) => cp >= BYTE_ESCAPE_BASE + 0x80 && cp <= BYTE_ESCAPE_BASE + 0xff;

const NAMED: Record<number, string> = { 7: "\\a", 8: "\\b", 9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f", 13: "\\r" };

const hex = (cp: number) => cp.toString(16).toUpperCase().padStart(4, "0");

/**
 * A name as it may be shown: unchanged, or, when it holds a character that
 * could hide or disguise it, quoted with those characters escaped ("\t",
 * "\n", "\u202E"; inside the quotes also "\\" and "\"").
 */
export function displayName(name: string): string {
  let needsQuotes = false;
  for (const ch of name) {
    const cp = ch.codePointAt(0)!;
    if (isDisguising(cp) || isByteEscape(cp)) {
      needsQuotes = true;
      break;
    }
  }
  if (!needsQuotes) return name;
  let out = '"';
  for (const ch of name) {
    const cp = ch.codePointAt(0)!;
    if (isByteEscape(cp)) out += "\\x" + (cp - BYTE_ESCAPE_BASE).toString(16).toUpperCase();
    else if (ch === "\\" || ch === '"') out += "\\" + ch;
    else if (isDisguising(cp)) out += NAMED[cp] ?? `\\u${hex(cp)}`;
    else out += ch;
  }
  return out + '"';
}
