import { fireEvent, render, screen } from "@testing-library/react";
import type { ComponentType } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import { releaseRepository } from "../../state/closedTabs";
import { useRepositoryView } from "../../state/repositoryView";
import { answerCommands } from "../../testing/fakeBridge";
import { CheckpointsView } from "./CheckpointsView";
import { ComposerView } from "./ComposerView";
import { JournalView } from "./JournalView";

let n = 0;
afterEach(() => setBridge(undefined));

describe("an empty safety screen says what it does and offers its first action", () => {
  it.each<[string, ComponentType<{ repository: Repository }>, string, RegExp, string]>([
    ["Checkpoints", CheckpointsView, "checkpoints-empty", /A checkpoint keeps a copy .* so a change can be undone/, "Create checkpoint"],
    ["Activity — Operation history", JournalView, "journal-empty", /Every change made from this program is listed here/, "Open Changes"],
    ["Commit composer", ComposerView, "composer-intro", /sorts your uncommitted changes into separate commits/, "Propose groups"],
  ])("%s", async (_name, View, testId, words, action) => {
    const repository = { id: `empty-${++n}`, path: "/r", name: "r" } as unknown as Repository;
    answerCommands({ capsule_list: () => [], checkpoint_list: () => [], operation_list: () => [], composer_propose: () => [] });
    render(<View repository={repository} />);
    const empty = await screen.findByTestId(testId);
    expect(empty.textContent).toMatch(words);
    expect(empty.querySelector("button")?.textContent).toBe(action);
    expect(empty.textContent).not.toMatch(/Nothing here yet|capsule/i);
    releaseRepository(repository.id);
  });

  it("the empty operation history leads to Changes, and an empty proposal says why", async () => {
    const repository = { id: "empty-lead", path: "/r", name: "r" } as unknown as Repository;
    answerCommands({ operation_list: () => [], composer_propose: () => [] });
    render(<JournalView repository={repository} />);
    fireEvent.click(await screen.findByText("Open Changes"));
    expect(useRepositoryView.getState().chosen[repository.id]).toBe("changes");
    render(<ComposerView repository={repository} />);
    fireEvent.click(screen.getByTestId("composer-propose"));
    expect((await screen.findByTestId("composer-nothing")).textContent).toContain("no uncommitted changes");
  });
});
