import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { preview } from "../../state/operationFlow.fixtures";
import { PreviewDetails } from "./PreviewDetails";

const HEAD = "c".repeat(40);

describe("PreviewDetails", () => {
  it("draws the branch a merge moves as going to the new commit, never to (none)", () => {
    render(
      <PreviewDetails
        preview={preview({ operationType: "merge", refsWithoutAfter: "new-commit", refMovements: [{ ref: "refs/heads/main", before: HEAD }] })}
        expert={false}
      />,
    );
    const refs = screen.getByTestId("operation-refs").textContent!;
    expect(refs).toContain("main: ccccccc → the new commit");
    expect(refs).not.toContain("(none)");
    // The full name and id only behind the details.
    const details = screen.getByTestId("operation-refs-details");
    expect(details.textContent).toContain(`refs/heads/main: ${HEAD} → the new commit`);
    expect(details.tagName).toBe("DETAILS");
    expect(details.hasAttribute("open")).toBe(false);
    expect(refs.replace(details.textContent!, "")).not.toContain("refs/heads/");
  });

  it("draws a new stash entry as such", () => {
    render(
      <PreviewDetails preview={preview({ operationType: "stash-create", refsWithoutAfter: "new-stash", refMovements: [{ ref: "refs/stash" }] })} expert={false} />,
    );
    expect(screen.getByTestId("operation-refs").textContent).toContain("the stash list: (does not exist yet) → a new stash entry");
  });

  it("shows every file a clean deletes with its disguising characters escaped", () => {
    const deleted = ["untracked-\u202Egnp.js", "line\nbreak.txt", "tab\there.txt", "plain.txt"];
    render(<PreviewDetails preview={preview({ operationType: "clean", filesDeleted: deleted })} expert={false} />);
    const items = [...screen.getByTestId("operation-deleted").querySelectorAll('[role="option"]')].map((li) => li.textContent);
    expect(items).toEqual(['"untracked-\\u202Egnp.js"', '"line\\nbreak.txt"', '"tab\\there.txt"', "plain.txt"]);
  });
});
