import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { giveElementsABox, takeBackElementBoxes } from "../testing/layoutBox";
import type { GitRef } from "../bridge/commands/history";
import { pickerEntries } from "../state/refPicker";
import { BranchPicker } from "./BranchPicker";

const local = (name: string): GitRef => ({ name: `refs/heads/${name}`, shortName: name, type: "local-branch", oid: "a".repeat(40) });
const remote = (name: string): GitRef => ({ name: `refs/remotes/${name}`, shortName: name, type: "remote-branch", oid: "b".repeat(40) });

function renderPicker(refs: GitRef[], current: string | null, dirty = true) {
  const onSwitch = vi.fn();
  const onCreate = vi.fn();
  render(
    <BranchPicker entries={pickerEntries(refs, current)} dirty={dirty} onSwitch={onSwitch} onCreate={onCreate} onClose={() => {}} />,
  );
  return { onSwitch, onCreate };
}
const rows = () => screen.queryAllByTestId("picker-row").map((r) => r.dataset.name);
const search = () => screen.getByTestId("picker-search");

describe("branch picker", () => {
  // jsdom lays nothing out: give every element a 300-pixel-high box (10 rows).
  beforeEach(() => {
    giveElementsABox(300, 600);
  });
  afterEach(() => {
    takeBackElementBoxes();
  });

  it("draws only a screenful of 20,000 branches and finds one by typing", () => {
    const refs = Array.from({ length: 20000 }, (_, i) => local(`topic-${String(i).padStart(5, "0")}`));
    renderPicker(refs, "refs/heads/topic-00000");
    expect(rows().length).toBeGreaterThan(5);
    expect(rows().length).toBeLessThan(60);
    expect(rows()[0]).toBe("topic-00000");
    fireEvent.change(search(), { target: { value: "19999" } });
    expect(rows()).toEqual(["topic-19999"]);
  });

  it("switches to the branch chosen with the arrows and Enter, parking changes when asked", () => {
    const { onSwitch } = renderPicker([local("main"), local("alpha"), local("beta"), remote("origin/gamma")], "refs/heads/main");
    fireEvent.click(screen.getByTestId("picker-stash"));
    fireEvent.keyDown(search(), { key: "ArrowDown" });
    fireEvent.keyDown(search(), { key: "ArrowDown" });
    fireEvent.keyDown(search(), { key: "Enter" });
    expect(onSwitch).toHaveBeenCalledTimes(1);
    expect(onSwitch.mock.calls[0][0].name).toBe("beta");
    expect(onSwitch.mock.calls[0][1]).toBe(true);
  });

  it("offers no switch to the current branch and says what a remote one becomes", () => {
    const { onSwitch } = renderPicker([local("main"), remote("origin/gamma")], "refs/heads/main", false);
    expect(screen.queryByTestId("picker-stash")).toBeNull();
    expect((screen.getByTestId("picker-switch") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(search(), { key: "Enter" });
    expect(onSwitch).not.toHaveBeenCalled();
    fireEvent.change(search(), { target: { value: "gam" } });
    expect(screen.getByTestId("picker-switch").textContent).toContain("origin/gamma as a local branch");
    fireEvent.click(screen.getByTestId("picker-switch"));
    expect(onSwitch.mock.calls[0][0].kind).toBe("remote");
  });

  it("says when nothing matches", () => {
    renderPicker([local("main")], "refs/heads/main");
    fireEvent.change(search(), { target: { value: "zzz" } });
    expect(rows()).toEqual([]);
    expect(screen.getByText(/No branch matches/)).toBeTruthy();
  });

  it("creates a branch from the chosen branch, or from a commit typed as the start", () => {
    const { onCreate } = renderPicker([local("main"), local("release")], "refs/heads/main");
    const name = screen.getByTestId("picker-new-name");
    fireEvent.change(name, { target: { value: "bad name" } });
    expect((screen.getByTestId("picker-create") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("picker-name-invalid")).toBeTruthy();
    fireEvent.change(name, { target: { value: "feature/x" } });
    fireEvent.keyDown(search(), { key: "ArrowDown" });
    fireEvent.click(screen.getByTestId("picker-create"));
    expect(onCreate).toHaveBeenLastCalledWith("feature/x", "release", true);
    fireEvent.change(screen.getByTestId("picker-start-point"), { target: { value: "HEAD~1" } });
    fireEvent.click(screen.getByTestId("picker-new-switch"));
    fireEvent.click(screen.getByTestId("picker-create"));
    expect(onCreate).toHaveBeenLastCalledWith("feature/x", "HEAD~1", false);
  });
});
