import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Repository } from "../bridge/commands/catalogue";
import { registerRepositoryView } from "../registry";
import { useRepositoryView } from "../state/repositoryView";
import { RepositoryTab } from "./RepositoryTab";

registerRepositoryView({ id: "first", titleKey: "workspace.overview", order: 1, component: ({ repository }) => <p data-testid="shown">first of {repository.id}</p> });
registerRepositoryView({ id: "second", titleKey: "workspace.details", order: 2, component: ({ repository }) => <p data-testid="shown">second of {repository.id}</p> });

const repo = (id: string) => ({ id, displayName: id, pathAlias: `~/${id}` }) as Repository;

describe("a repository tab", () => {
  it("shows its first view, follows a view chosen from outside while on screen, and keeps each tab's choice", () => {
    const { unmount } = render(<RepositoryTab repository={repo("a")} />);
    expect(screen.getByTestId("shown").textContent).toBe("first of a");
    act(() => useRepositoryView.getState().choose("a", "second"));
    expect(screen.getByTestId("shown").textContent).toBe("second of a");
    act(() => useRepositoryView.getState().choose("b", "first"));
    expect(screen.getByTestId("shown").textContent).toBe("second of a");
    unmount();

    render(<RepositoryTab repository={repo("a")} />);
    expect(screen.getByTestId("shown").textContent).toBe("second of a");
    fireEvent.click(screen.getByRole("button", { name: /Overview/ }));
    expect(screen.getByTestId("shown").textContent).toBe("first of a");
    expect(useRepositoryView.getState().chosen.a).toBe("first");
  });

  it("groups the views in the side bar under Work, History, Safety and Accounts, in that order", () => {
    registerRepositoryView({ id: "h", titleKey: "history.blame", group: "history", order: 0, component: () => null });
    registerRepositoryView({ id: "s", titleKey: "operations.safety.lostWork", group: "safety", order: 0, component: () => null });
    registerRepositoryView({ id: "p", titleKey: "accounts.prs.title", group: "accounts", order: 0, component: () => null });
    render(<RepositoryTab repository={repo("g")} />);
    const groups = screen.getAllByRole("group");
    expect(groups.map((g) => g.getAttribute("aria-labelledby") && document.getElementById(g.getAttribute("aria-labelledby")!)?.textContent)).toEqual([
      "Work",
      "History",
      "Safety",
      "Accounts",
    ]);
    // A view without a group is work; each keeps its full name for hover.
    const work = [...groups[0].querySelectorAll("button")].map((b) => b.title);
    expect(work).toEqual(["Overview", "About this repository"]);
    expect([...groups[1].querySelectorAll("button")].map((b) => b.title)).toEqual(["Blame"]);
  });
});
