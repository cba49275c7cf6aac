// The Intent view lists what can be asked for, by kind and in catalogue
// order, and an entry picked from the list is resolved as if typed.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import { clearResources } from "../../state/resource";
import { answerCommands } from "../../testing/fakeBridge";
import { IntentView } from "./IntentView";
import { repository } from "./doctor.fixtures";

const intent = (id: string, utterance: string, category: string, riskLevel: string, worksOffline = true) => ({
  id, utterance, description: `does ${id}`, operationType: "reset", riskLevel, worksOffline, category,
});

afterEach(() => {
  setBridge(undefined);
  clearResources();
});

describe("what can be asked for", () => {
  it("is listed by kind and resolves the picked entry's words", async () => {
    const calls = answerCommands({
      intent_list: () => [
        intent("undo-pull", "Undo the last pull.", "recover", "caution"),
        intent("update-no-merge", "Update my branch without a merge commit.", "synchronize", "caution", false),
        intent("save-work-safely", "Save my current work somewhere safe.", "recover", "safe"),
      ],
      intent_resolve: () => null,
    });
    render(<IntentView repository={repository} />);
    const list = await screen.findByTestId("intent-list");
    await waitFor(() => expect(within(list).getAllByTestId("intent-entry")).toHaveLength(3));
    const headings = within(list).getAllByRole("heading", { level: 4 }).map((h) => h.textContent);
    expect(headings).toEqual(["Get work back", "Keep up with the remote"]);
    const entries = within(list).getAllByTestId("intent-entry").map((e) => e.dataset.intent);
    expect(entries).toEqual(["undo-pull", "save-work-safely", "update-no-merge"]);
    const update = within(list).getAllByTestId("intent-entry")[2];
    expect(update.textContent).toContain("Caution");
    expect(update.textContent).toContain("Needs the network");

    fireEvent.click(screen.getByText("Save my current work somewhere safe."));
    await waitFor(() => expect(calls.some(([cmd]) => cmd === "intent_resolve")).toBe(true));
    expect(calls.find(([cmd]) => cmd === "intent_resolve")![1]).toEqual({ repoId: repository.id, text: "Save my current work somewhere safe." });
    expect((screen.getByTestId("intent-text") as HTMLInputElement).value).toBe("Save my current work somewhere safe.");
    expect(await screen.findByText("Nothing here yet.")).toBeTruthy();
  });

  it("refuses a list of the wrong shape with the failure shown, not a blank list", async () => {
    answerCommands({ intent_list: () => [{ id: "x", utterance: 3 }] });
    render(<IntentView repository={repository} />);
    const list = await screen.findByTestId("intent-list");
    await waitFor(() => expect(within(list).queryAllByTestId("intent-entry")).toHaveLength(0));
    await within(list).findByTestId("error-panel");
  });
});
