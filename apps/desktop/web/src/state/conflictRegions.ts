// The conflicting regions of a file's text as Git writes them, between
// "<<<<<<<" and ">>>>>>>" lines (with the base part after "|||||||" when
// the diff3 style is on), and the text after one region is settled with
// our side, their side or both. The resolved text is then written through
// the file's ordinary "write" resolution.

export interface ConflictRegion {
  /** The line the region's "<<<<<<<" marker is on (0-based). */
  startLine: number;
  /** The line of its ">>>>>>>" marker. */
  endLine: number;
  ours: string[];
  base: string[] | null;
  theirs: string[];
  oursLabel: string;
  theirsLabel: string;
}

export type RegionChoice = "ours" | "theirs" | "both";

const OPEN = /^<{7}(?: (.*))?$/;
const BASE = /^\|{7}(?: .*)?$/;
const SPLIT = /^={7}$/;
const CLOSE = /^>{7}(?: (.*))?$/;

/** Lines of `text`, each without its end; a final line end makes no extra empty line. */
function linesOf(text: string): string[] {
  const lines = text.split("\n");
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines.map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l));
}

/** The complete regions of `text`; an unclosed or malformed one is left out (the editor still shows it). */
export function conflictRegions(text: string): ConflictRegion[] {
  const lines = linesOf(text);
  const regions: ConflictRegion[] = [];
  for (let i = 0; i < lines.length; i++) {
    const open = OPEN.exec(lines[i]);
    if (!open) continue;
    const ours: string[] = [];
    let base: string[] | null = null;
    const theirs: string[] = [];
    let part: "ours" | "base" | "theirs" = "ours";
    let end = -1;
    let theirsLabel = "";
    for (let j = i + 1; j < lines.length; j++) {
      const line = lines[j];
      if (part === "ours" && BASE.test(line)) {
        part = "base";
        base = [];
      } else if ((part === "ours" || part === "base") && SPLIT.test(line)) {
        part = "theirs";
      } else if (part === "theirs" && CLOSE.test(line)) {
        end = j;
        theirsLabel = CLOSE.exec(line)?.[1] ?? "";
        break;
      } else if (OPEN.test(line)) {
        break; // a new region before this one closed: this one is malformed
      } else if (part === "ours") ours.push(line);
      else if (part === "base") base!.push(line);
      else theirs.push(line);
    }
    if (end < 0) continue;
    regions.push({ startLine: i, endLine: end, ours, base, theirs, oursLabel: open[1] ?? "", theirsLabel });
    i = end;
  }
  return regions;
}

/** `text` with region number `index` replaced by the lines `choice` keeps; the other regions stay as they are. */
export function chooseRegion(text: string, index: number, choice: RegionChoice): string {
  const region = conflictRegions(text)[index];
  if (!region) return text;
  const kept = choice === "ours" ? region.ours : choice === "theirs" ? region.theirs : [...region.ours, ...region.theirs];
  const endsWithNewline = text.endsWith("\n");
  const crlf = text.includes("\r\n");
  const lines = linesOf(text);
  lines.splice(region.startLine, region.endLine - region.startLine + 1, ...kept);
  const joined = lines.join(crlf ? "\r\n" : "\n");
  return lines.length > 0 && endsWithNewline ? joined + (crlf ? "\r\n" : "\n") : joined;
}
