import { describe, expect, it } from "vitest";
import type { CommitSummary, GitRef } from "../bridge/commands/history";
import { choicesFor, moveRow, narrowChoices, pickKind, todoProblem, todoRows, todoText, type ChoiceLabels } from "./operationChoices";

const ref = (name: string, shortName: string, type: GitRef["type"]): GitRef => ({ name, shortName, type, oid: "o" });
const commit = (oid: string, subject: string) => ({ oid, shortOid: oid.slice(0, 7), subject }) as CommitSummary;
const labels: ChoiceLabels = {
  head: "HEAD",
  previous: "HEAD~1",
  selected: (s, subject) => `selected ${s} ${subject}`,
  group: { special: "here", local: "branches", remote: "remote", tags: "tags", commits: "commits", remotes: "remotes" },
};
const data = {
  refs: [
    ref("refs/heads/main", "main", "local-branch"),
    ref("refs/heads/feature", "feature", "local-branch"),
    ref("refs/remotes/origin/HEAD", "origin/HEAD", "remote-branch"),
    ref("refs/remotes/origin/main", "origin/main", "remote-branch"),
    ref("refs/tags/v1", "v1", "tag"),
  ],
  commits: [commit("c2c2c2c2c2", "Second"), commit("c1c1c1c1c1", "First")],
  remotes: ["origin", "upstream"],
  selected: commit("c1c1c1c1c1", "First"),
};

describe("operation field choices", () => {
  it("knows which fields name a ref, a commit, a branch, a tag or a remote", () => {
    const cases: [string, string, string | null][] = [
      ["reset", "target", "any"],
      ["rebase", "onto", "any"],
      ["merge", "ref", "any"],
      ["switch-branch", "ref", "branch"],
      ["cherry-pick", "oids", "commit"],
      ["branch-checkout-remote", "remoteRef", "remote-branch"],
      ["branch-delete", "name", "branch"],
      ["tag-delete", "name", "tag"],
      ["remote-remove", "name", "remote"],
      ["push", "remote", "remote"],
      ["branch-create", "name", null],
      ["remote-rename", "newName", null],
      ["stash-branch", "branch", null],
    ];
    for (const [type, field, kind] of cases) expect(pickKind(type, field), `${type}.${field}`).toBe(kind);
  });

  it("offers the History selection first, then HEAD and HEAD~1, branches, tags and recent commits", () => {
    const any = choicesFor("any", data, labels);
    expect(any.map((g) => g.label)).toEqual(["here", "branches", "remote", "tags", "commits"]);
    expect(any[0].choices.map((c) => c.value)).toEqual(["c1c1c1c1c1", "HEAD", "HEAD~1"]);
    expect(any[1].choices.map((c) => c.value)).toEqual(["feature", "main"]);
    expect(any[2].choices.map((c) => c.value)).toEqual(["origin/main"]);
    expect(any[4].choices[0]).toEqual({ value: "c2c2c2c2c2", label: "c2c2c2c Second" });
    expect(choicesFor("branch", data, labels).flatMap((g) => g.choices.map((c) => c.value))).toEqual(["feature", "main"]);
    expect(choicesFor("remote", data, labels)[0].choices.map((c) => c.value)).toEqual(["origin", "upstream"]);
    expect(choicesFor("tag", { ...data, refs: [] }, labels)).toEqual([]);
  });

  it("turns the replayed commits into rows oldest first, and rows into the todo", () => {
    const rows = todoRows([commit("bbbbbbbbbb", "Second"), commit("aaaaaaaaaa", "First")]);
    expect(rows.map((r) => r.oid)).toEqual(["aaaaaaaaaa", "bbbbbbbbbb"]);
    const edited = moveRow(rows, 1, -1).map((r, i) => (i === 1 ? { ...r, action: "fixup" as const } : r));
    expect(todoText(edited)).toBe("pick bbbbbbbbbb Second\nfixup aaaaaaaaaa First");
    expect(moveRow(rows, 0, -1)).toEqual(rows);
    expect(moveRow(rows, 1, 1)).toEqual(rows);
  });

  it("refuses rows that drop everything or fold the first kept commit into nothing", () => {
    const rows = todoRows([commit("bbbbbbbbbb", "Second"), commit("aaaaaaaaaa", "First")]);
    expect(todoProblem(rows)).toBeNull();
    expect(todoProblem(rows.map((r) => ({ ...r, action: "drop" as const })))).toBe("empty");
    expect(todoProblem([{ ...rows[0], action: "drop" }, { ...rows[1], action: "squash" }])).toBe("foldFirst");
    expect(todoProblem([rows[0], { ...rows[1], action: "squash" }])).toBeNull();
  });

  it("narrows a long list to the choices matching every searched word, at most the limit", () => {
    const groups = [
      { label: "branches", choices: ["main", "topic/parser", "topic/lexer"].map((v) => ({ value: v, label: v })) },
      { label: "tags", choices: ["v1", "parser-v2"].map((v) => ({ value: v, label: v })) },
    ];
    const cases: [string, number, string[], boolean][] = [
      ["", 10, ["main", "topic/parser", "topic/lexer", "v1", "parser-v2"], false],
      ["", 2, ["main", "topic/parser"], true],
      ["PARSER", 10, ["topic/parser", "parser-v2"], false],
      ["topic parser", 10, ["topic/parser"], false],
      ["parser", 1, ["topic/parser"], true],
      ["nothing", 10, [], false],
    ];
    for (const [query, limit, values, cut] of cases) {
      const narrowed = narrowChoices(groups, query, limit);
      expect(narrowed.groups.flatMap((g) => g.choices.map((c) => c.value)), query).toEqual(values);
      expect(narrowed.groups.every((g) => g.choices.length > 0)).toBe(true);
      expect(narrowed.cut, `${query} ${limit}`).toBe(cut);
    }
  });
});
