import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import { answerCommands } from "../../testing/fakeBridge";
import { SearchView } from "./SearchView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
afterEach(() => setBridge(undefined));

const cancelled = { code: "KVR-OPERATION-0010", summary: "Cancelled.", whatHappened: "", whatRemainsSafe: "", recommendedAction: "" };

describe("the first history search of a large repository", () => {
  it("shows its progress with Cancel, sends the cancel for its own request and says it stopped", async () => {
    let finish: ((v: unknown) => void) | null = null;
    let fail: ((e: unknown) => void) | null = null;
    const calls = answerCommands({
      history_search: () =>
        new Promise((resolve, reject) => {
          finish = resolve;
          fail = reject;
        }),
      history_search_cancel: () => {
        fail?.(cancelled);
        return true;
      },
      repository_show: () => null,
    });
    render(<SearchView repository={repository} />);
    fireEvent.change(screen.getByTestId("history-search-input"), { target: { value: "fix" } });
    const cancel = await screen.findByTestId("history-search-cancel");
    fireEvent.click(cancel);
    expect((await screen.findByTestId("history-search-cancelled")).textContent).toContain("The search stopped");
    const search = calls.find(([cmd]) => cmd === "history_search")![1];
    const stop = calls.find(([cmd]) => cmd === "history_search_cancel")![1];
    expect(stop.requestId).toBe(search.requestId);
    expect(screen.queryByTestId("error-panel")).toBeNull();
    // Search again runs a new request, which answers.
    fireEvent.click(screen.getByTestId("history-search-again"));
    await waitFor(() => expect(calls.filter(([cmd]) => cmd === "history_search")).toHaveLength(2));
    finish!([]);
    await waitFor(() => expect(screen.getByTestId("history-search-state").textContent).toContain("Commits found: 0"));
    expect(calls.filter(([cmd]) => cmd === "history_search")[1][1].requestId).not.toBe(search.requestId);
  });
});
