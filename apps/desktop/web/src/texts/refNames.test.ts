import { describe, expect, it } from "vitest";
import { withRefNames } from "./refNames";

describe("withRefNames", () => {
  it.each([
    ["Invalid upstream on refs/heads/main", "Invalid upstream on main"],
    [
      "refs/heads/main tracks refs/remotes/origin/gone which does not resolve (deleted remote branch or stale config).",
      "main tracks origin/gone which does not resolve (deleted remote branch or stale config).",
    ],
    ["refs/tags/v1.2 moved.", "tag v1.2 moved."],
    ["(refs/heads/feature/x.y), then", "(feature/x.y), then"],
    ["refs/notes/commits and refs/stash stay as written", "refs/notes/commits and refs/stash stay as written"],
    ["prefs/heads/main is no ref", "prefs/heads/main is no ref"],
  ])("%s", (text, shown) => {
    expect(withRefNames(text)).toBe(shown);
  });
});
