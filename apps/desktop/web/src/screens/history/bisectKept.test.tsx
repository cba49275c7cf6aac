// A bisect outlives its view: leaving Bisect and coming back shows the same
// search, and a bisect git holds with no answer kept (after a restart) is
// offered a verdict for the checked-out commit, whose answer brings it back.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import type { RepositoryStatus } from "../../bridge/commands/workspace";
import { useBisect } from "../../state/bisect";
import { releaseRefs } from "../../state/refs";
import { resetWorkspaceStores } from "../../state/workspace";
import { answerCommands, refAnswers } from "../../testing/fakeBridge";
import { giveElementsABox, takeBackElementBoxes } from "../../testing/layoutBox";
import { BisectView } from "./BisectView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
const GOOD = "1".repeat(40);
const BAD = "2".repeat(40);
const MIDDLE = "3".repeat(40);

const status = (bisecting: boolean, head = MIDDLE): RepositoryStatus => ({
  head: bisecting ? { kind: "detached", oid: head } : { kind: "branch", ref: "refs/heads/main" },
  headOid: head, staged: [], unstaged: [], untracked: [], conflicted: [], stashes: [],
  isShallow: false, isPartialClone: false, sparseCheckout: false,
  inProgress: bisecting ? { kind: "bisect", conflictedPaths: [], canContinue: false, canAbort: true } : undefined,
});
const midway = { active: true, goodOid: GOOD, badOid: BAD, currentOid: MIDDLE, remainingEstimate: 2, foundOid: null,
  steps: [{ oid: BAD, verdict: "bad" }, { oid: GOOD, verdict: "good" }] };
const found = { ...midway, active: false, foundOid: MIDDLE, steps: [...midway.steps, { oid: MIDDLE, verdict: "bad" }] };

function bridge(bisecting: () => boolean, started: () => void = () => {}) {
  return answerCommands({
    ...refAnswers(() => [{ name: "refs/heads/main", oid: BAD }]),
    repository_log: () => [],
    repository_status: () => status(bisecting()),
    // git bisects from the start on: the status read after it says so.
    bisect_start: () => (started(), midway),
    bisect_next: () => found,
    bisect_reset: () => null,
  });
}

beforeEach(() => {
  giveElementsABox(520, 600);
  releaseRefs(repository.id);
  resetWorkspaceStores();
  useBisect.getState().forget();
});
afterEach(() => {
  takeBackElementBoxes();
  setBridge(undefined);
});

describe("a bisect kept across the view", () => {
  it("shows the same step after leaving and re-entering, and finishes from there", async () => {
    let bisecting = false;
    const calls = bridge(() => bisecting, () => (bisecting = true));
    const first = render(<BisectView repository={repository} />);
    await waitFor(() => expect(calls.some(([c]) => c === "repository_status")).toBe(true));
    await act(async () => {});
    fireEvent.change(screen.getByTestId("bisect-good"), { target: { value: "HEAD~1" } });
    fireEvent.click(screen.getByTestId("bisect-start"));
    await waitFor(() => expect(screen.getByTestId("bisect-current").dataset.oid).toBe(MIDDLE));
    first.unmount();

    render(<BisectView repository={repository} />);
    await waitFor(() => expect(calls.filter(([c]) => c === "repository_status").length).toBeGreaterThan(1));
    expect(screen.getByTestId("bisect-current").dataset.oid).toBe(MIDDLE);
    expect(screen.queryByTestId("bisect-start")).toBeNull();
    fireEvent.click(screen.getByTestId("bisect-bad-button"));
    await waitFor(() => expect(screen.getByTestId("bisect-state").dataset.found).toBe(MIDDLE));
    expect(calls.filter(([c]) => c === "bisect_start")).toHaveLength(1);
    expect(calls.find(([c]) => c === "bisect_next")?.[1]).toMatchObject({ verdict: "bad" });
  });

  it("offers good, bad and skip for the checked-out commit when git bisects and nothing was kept", async () => {
    const calls = bridge(() => true);
    render(<BisectView repository={repository} />);
    const resume = await screen.findByTestId("bisect-resume");
    expect(resume.textContent).toContain("A bisect is in progress");
    expect(resume.textContent).toContain(MIDDLE.slice(0, 10));
    expect(screen.queryByTestId("bisect-start")).toBeNull();
    fireEvent.click(screen.getByTestId("bisect-skip-button"));
    await waitFor(() => expect(screen.getByTestId("bisect-found").textContent).toContain(MIDDLE.slice(0, 10)));
    expect(calls.find(([c]) => c === "bisect_next")?.[1]).toMatchObject({ verdict: "skip" });
  });

  it("shows git's marks and the steps left on arrival when the bisect was started in a terminal", async () => {
    const calls = answerCommands({
      ...refAnswers(() => [{ name: "refs/heads/main", oid: BAD }]),
      repository_log: () => [],
      repository_status: () => status(true),
      bisect_status: () => midway,
    });
    render(<BisectView repository={repository} />);
    const shown = await screen.findByTestId("bisect-state");
    expect(screen.getByTestId("bisect-current").dataset.oid).toBe(MIDDLE);
    expect(shown.querySelectorAll(".bisect-steps li")).toHaveLength(2);
    expect(shown.textContent).toContain(BAD.slice(0, 10));
    expect(shown.textContent).toContain(GOOD.slice(0, 10));
    expect(shown.textContent).toContain("About 2 steps left");
    expect(screen.queryByTestId("bisect-resume")).toBeNull();
    expect(calls.filter(([c]) => c === "bisect_status")).toHaveLength(1);
  });

  it("drops a kept search once the status says the bisect was ended elsewhere", async () => {
    bridge(() => false);
    act(() => useBisect.setState({ repos: { r1: { state: midway as never, work: null, workSince: null, failure: null } } }));
    render(<BisectView repository={repository} />);
    await screen.findByTestId("bisect-start");
    expect(screen.queryByTestId("bisect-state")).toBeNull();
    expect(useBisect.getState().repos.r1?.state).toBeNull();
  });

  it("says what git is doing while a start runs", async () => {
    let answer: (v: unknown) => void = () => {};
    let answered = false;
    answerCommands({
      ...refAnswers(() => []),
      repository_log: () => [],
      repository_status: () => status(answered),
      bisect_start: () => new Promise((resolve) => (answer = resolve)),
    });
    render(<BisectView repository={repository} />);
    fireEvent.change(screen.getByTestId("bisect-good"), { target: { value: "HEAD~1" } });
    fireEvent.click(screen.getByTestId("bisect-start"));
    const progress = await screen.findByTestId("bisect-progress");
    expect(progress.textContent).toMatch(/Starting the bisect: git is choosing the first commit to test… \(\d+ s\)/);
    await act(async () => ((answered = true), answer(midway)));
    await waitFor(() => expect(screen.queryByTestId("bisect-progress")).toBeNull());
    expect(screen.getByTestId("bisect-current").dataset.oid).toBe(MIDDLE);
  });
});
