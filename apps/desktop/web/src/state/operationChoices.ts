// What an operation form offers to pick for a field that names a ref or a
// commit: HEAD and the commit before it, the commit selected in History,
// branches, tags and recent commits, so a user chooses instead of typing
// names and ids. Also the interactive rebase's todo as rows.
import type { CommitSummary, GitRef } from "../bridge/commands/history";

export type PickKind = "any" | "commit" | "branch" | "remote-branch" | "tag" | "remote";

export interface Choice {
  value: string;
  label: string;
}

export interface ChoiceLabels {
  head: string;
  previous: string;
  selected(short: string, subject: string): string;
  group: { special: string; local: string; remote: string; tags: string; commits: string; remotes: string };
}

export interface ChoiceGroup {
  label: string;
  choices: Choice[];
}

/** The kind of thing the planner's parameter names, for the types whose fields name one. */
export function pickKind(type: string, field: string): PickKind | null {
  switch (field) {
    case "startPoint":
    case "onto":
    case "target":
      return "any";
    case "ref":
      if (type === "switch-branch" || type === "push" || type === "force-push") return "branch";
      return "any";
    case "oids":
      return "commit";
    case "remoteRef":
      return "remote-branch";
    case "fromBranch":
      return "branch";
    case "oldName":
      return type === "branch-rename" ? "branch" : type === "remote-rename" ? "remote" : null;
    case "name":
      if (type === "branch-delete") return "branch";
      if (type === "tag-delete") return "tag";
      if (type === "remote-set-url" || type === "remote-remove" || type === "remote-prune") return "remote";
      return null;
    case "branch":
      return type === "branch-set-upstream" || type === "branch-unset-upstream" ? "branch" : null;
    case "remote":
      return "remote";
    default:
      return null;
  }
}

const isRemoteHead = (r: GitRef) => r.type === "remote-branch" && /\/HEAD$/.test(r.name);

// One collator for every comparison: building the locale's rules for each
// comparison is what made sorting a long list of branches slow.
const collator = new Intl.Collator();

// The choices of one kind of ref, made once per refs value: every list on a
// screen (a comparison's two ends, each form field) offers the same ones,
// and a hundred thousand branches take long to sort and copy.
const refChoicesOf = new WeakMap<readonly GitRef[], Map<GitRef["type"], Choice[]>>();
function refChoices(refs: readonly GitRef[], type: GitRef["type"]): Choice[] {
  let byType = refChoicesOf.get(refs);
  if (!byType) refChoicesOf.set(refs, (byType = new Map()));
  let choices = byType.get(type);
  if (!choices) {
    const names = refs.filter((r) => r.type === type && !isRemoteHead(r)).map((r) => r.shortName);
    choices = inReadingOrder(names).map((name) => ({ value: name, label: name }));
    byType.set(type, choices);
  }
  return choices;
}

/** `names` sorted for reading; git's own order (by bytes) mostly is that already, and is only checked. */
function inReadingOrder(names: string[]): string[] {
  for (let i = 1; i < names.length; i++) {
    if (collator.compare(names[i - 1], names[i]) > 0) return names.sort(collator.compare);
  }
  return names;
}

/** The groups of choices for `kind`, each leaving out what is empty. */
export function choicesFor(
  kind: PickKind,
  data: { refs: readonly GitRef[]; commits: readonly CommitSummary[]; remotes: readonly string[]; selected: CommitSummary | null },
  labels: ChoiceLabels,
): ChoiceGroup[] {
  const refsOf = (type: GitRef["type"]) => refChoices(data.refs, type);
  const commit = (c: CommitSummary): Choice => ({ value: c.oid, label: `${c.shortOid} ${c.subject}` });
  const special: Choice[] = [];
  if (data.selected) special.push({ value: data.selected.oid, label: labels.selected(data.selected.shortOid, data.selected.subject) });
  if (kind === "any" || kind === "commit") special.push({ value: "HEAD", label: labels.head }, { value: "HEAD~1", label: labels.previous });
  const groups: ChoiceGroup[] = [];
  const add = (label: string, choices: Choice[]) => choices.length && groups.push({ label, choices });
  switch (kind) {
    case "any":
      add(labels.group.special, special);
      add(labels.group.local, refsOf("local-branch"));
      add(labels.group.remote, refsOf("remote-branch"));
      add(labels.group.tags, refsOf("tag"));
      add(labels.group.commits, data.commits.map(commit));
      break;
    case "commit":
      add(labels.group.special, special);
      add(labels.group.commits, data.commits.map(commit));
      break;
    case "branch":
      add(labels.group.local, refsOf("local-branch"));
      break;
    case "remote-branch":
      add(labels.group.remote, refsOf("remote-branch"));
      break;
    case "tag":
      add(labels.group.tags, refsOf("tag"));
      break;
    case "remote":
      add(labels.group.remotes, data.remotes.map((r) => ({ value: r, label: r })));
      break;
  }
  return groups;
}

/** How many choices a list draws before it asks to be searched: a list of thousands is not read. */
export const CHOICE_LIMIT = 200;

/** Every choice of the groups counted. */
export const choiceCount = (groups: readonly ChoiceGroup[]) => groups.reduce((n, g) => n + g.choices.length, 0);

/**
 * The groups narrowed to the choices whose label holds every word of
 * `query` (case-insensitive), at most `limit` in all, the earlier groups
 * first; `cut` tells that some were left out for the limit.
 */
export function narrowChoices(groups: readonly ChoiceGroup[], query: string, limit = CHOICE_LIMIT): { groups: ChoiceGroup[]; cut: boolean } {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const out: ChoiceGroup[] = [];
  let room = limit;
  let cut = false;
  for (const g of groups) {
    const hits = words.length === 0 ? g.choices : g.choices.filter((c) => words.every((w) => c.label.toLowerCase().includes(w)));
    if (hits.length > room) cut = true;
    const kept = hits.slice(0, room);
    room -= kept.length;
    if (kept.length) out.push({ label: g.label, choices: kept });
  }
  return { groups: out, cut };
}

export type RebaseAction = "pick" | "squash" | "fixup" | "drop";

export interface TodoRow {
  action: RebaseAction;
  oid: string;
  shortOid: string;
  subject: string;
}

/** The commits a rebase replays, oldest first, each picked. */
export function todoRows(commitsNewestFirst: readonly CommitSummary[]): TodoRow[] {
  return [...commitsNewestFirst].reverse().map((c) => ({ action: "pick", oid: c.oid, shortOid: c.shortOid, subject: c.subject }));
}

/** The rows as the todo text the planner's form reads, one commit a line. */
export function todoText(rows: readonly TodoRow[]): string {
  return rows.map((r) => `${r.action} ${r.oid} ${r.subject}`.trimEnd()).join("\n");
}

/** The rows with row `i` moved one place up (-1) or down (+1); unchanged at an end. */
export function moveRow<T>(rows: readonly T[], i: number, by: -1 | 1): T[] {
  const j = i + by;
  if (i < 0 || i >= rows.length || j < 0 || j >= rows.length) return [...rows];
  const out = [...rows];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

/** Why the rows cannot be planned, or null: the first kept commit cannot be folded into nothing. */
export function todoProblem(rows: readonly TodoRow[]): "empty" | "foldFirst" | null {
  const kept = rows.filter((r) => r.action !== "drop");
  if (kept.length === 0) return "empty";
  if (kept[0].action === "squash" || kept[0].action === "fixup") return "foldFirst";
  return null;
}
