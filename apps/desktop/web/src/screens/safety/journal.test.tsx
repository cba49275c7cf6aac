import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import { announceRepositoryChanged } from "../../state/events";
import { preview, tx } from "../../state/operationFlow.fixtures";
import { operationFlow } from "../../state/startOperation";
import { releaseRepository } from "../../state/closedTabs";
import { answerCommands } from "../../testing/fakeBridge";
import { JournalView } from "./JournalView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;

afterEach(() => {
  setBridge(undefined);
  operationFlow.reset();
});

describe("the journal of a repository", () => {
  it("is read once per page, again when a change ends or when next shown after the repository reports one, and given back with its tab", async () => {
    const journal = [tx({ id: "op-1", repositoryId: "r1", intent: "first" })];
    const calls = answerCommands({ operation_list: () => [...journal] });
    const reads = () => calls.filter(([cmd]) => cmd === "operation_list").length;
    const shown = render(<JournalView repository={repository} />);
    await waitFor(() => expect(screen.getAllByTestId("journal-row")).toHaveLength(1));
    shown.unmount();
    const again = render(<JournalView repository={repository} />);
    expect(screen.getAllByTestId("journal-row")).toHaveLength(1);
    expect(reads()).toBe(1);

    journal.push(tx({ id: "op-2", repositoryId: "r1", intent: "second" }));
    operationFlow.startDirect({ repositoryId: "r1", preview: preview(), run: async () => journal[1] });
    await act(() => operationFlow.run());
    await waitFor(() => expect(screen.getAllByTestId("journal-row")).toHaveLength(2));
    expect(reads()).toBe(2);

    // A change seen on disk keeps the page shown and is read when next shown.
    journal.push(tx({ id: "op-3", repositoryId: "r1", intent: "staged" }));
    act(() => announceRepositoryChanged("r1"));
    act(() => announceRepositoryChanged("other"));
    expect(reads()).toBe(2);
    again.unmount();
    const third = render(<JournalView repository={repository} />);
    await waitFor(() => expect(screen.getAllByTestId("journal-row")).toHaveLength(3));
    expect(reads()).toBe(3);

    third.unmount();
    releaseRepository("r1");
    render(<JournalView repository={repository} />);
    await waitFor(() => expect(reads()).toBe(4));
  });
});
