// An open row menu of Branches and tags outlives a redraw of the list that
// an outside change brings (a tag made in a terminal): the menu stays open
// on its own row, placed against it, while that row still exists, and goes
// with the row.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../../bridge/client";
import type { Repository } from "../../bridge/commands/catalogue";
import { eventHandlers } from "../../start";
import { clearResources } from "../../state/resource";
import { resetWorkspaceStores } from "../../state/workspace";
import { answerCommands, refAnswers } from "../../testing/fakeBridge";
import { giveElementsABox, takeBackElementBoxes } from "../../testing/layoutBox";
import { RefsView } from "./RefsView";

const repository = { id: "r1", path: "/r", name: "r" } as unknown as Repository;
const changedOutside = () => eventHandlers["repository-changed"]({ repositoryId: "r1", reason: "external-change" });
const oid = "a".repeat(40);
const ROW_HEIGHT = 30;

// jsdom places nothing: an element is given the box of the list row it is
// drawn in (the list moves its rows by their offset).
const rowOffset = (element: Element) =>
  Number(/translateY\((\d+(?:\.\d+)?)px\)/.exec((element.closest(".virtual-row") as HTMLElement | null)?.style.transform ?? "")?.[1] ?? 0);
const jsdomBox = HTMLElement.prototype.getBoundingClientRect;
beforeEach(() => {
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const top = rowOffset(this);
    return { top, bottom: top + ROW_HEIGHT, left: 500, right: 530, width: 30, height: ROW_HEIGHT, x: 500, y: top, toJSON: () => ({}) };
  };
});

afterEach(() => {
  HTMLElement.prototype.getBoundingClientRect = jsdomBox;
  takeBackElementBoxes();
  setBridge(undefined);
  resetWorkspaceStores();
  clearResources();
});

const row = (name: string) => screen.queryAllByTestId("ref-row").find((r) => r.getAttribute("data-name") === name);
const openMenu = () => document.querySelector<HTMLElement>('[role="menu"]');
const menuButton = (name: string) => within(row(name)!).getByTestId("ref-actions");

function showTags(initial: string[]) {
  let tags = initial;
  answerCommands({
    ...refAnswers(() => [{ name: "refs/heads/main", oid }, ...tags.map((t) => ({ name: `refs/tags/${t}`, oid }))]),
    repository_status: () => new Promise(() => undefined),
  });
  giveElementsABox(600, 800);
  render(<RefsView repository={repository} />);
  return async (next: string[]) => {
    tags = next;
    await act(async () => changedOutside());
  };
}

async function openMenuOf(name: string) {
  await waitFor(() => expect(row(name)).toBeTruthy());
  fireEvent.click(menuButton(name));
  await waitFor(() => expect(openMenu()?.getAttribute("data-for")).toBe(name));
}

describe("an open row menu of Branches and tags", () => {
  // Few rows are drawn whole, many through the list's window; 13 tags make
  // the list cross from one to the other when a tag is added.
  it.each([
    ["a short list", 2],
    ["a list that grows past its box", 13],
    ["a long list", 40],
  ])("stays open under its row when the list redraws with a new row above it (%s)", async (_, count) => {
    const tags = Array.from({ length: count }, (_, i) => `v${String(i + 1).padStart(2, "0")}`);
    const change = showTags(tags);
    await openMenuOf("v01");
    const before = rowOffset(row("v01")!);
    expect(openMenu()!.style.top).toBe(`${before + ROW_HEIGHT}px`);

    // A tag made from a terminal sorts before the open one.
    await change(["a-scratch", ...tags]);
    await waitFor(() => expect(row("a-scratch")).toBeTruthy());

    expect(openMenu()?.getAttribute("data-for")).toBe("v01");
    expect(menuButton("v01").getAttribute("aria-expanded")).toBe("true");
    expect(within(openMenu()!).getByTestId("ref-action-push-tag")).toBeTruthy();
    // It moved with its row, which moved down by one.
    const after = rowOffset(row("v01")!);
    expect(after).toBe(before + ROW_HEIGHT);
    expect(openMenu()!.style.top).toBe(`${after + ROW_HEIGHT}px`);
  });

  it("closes once its ref is gone, and does not reopen when a ref of that name comes back", async () => {
    const change = showTags(["v1", "v2"]);
    await openMenuOf("v1");

    await change(["v2"]);
    await waitFor(() => expect(row("v1")).toBeUndefined());
    expect(openMenu()).toBeNull();

    await change(["v1", "v2"]);
    await waitFor(() => expect(row("v1")).toBeTruthy());
    expect(openMenu()).toBeNull();
    expect(menuButton("v1").getAttribute("aria-expanded")).toBe("false");
  });

  it("opens one menu at a time and closes on a second click", async () => {
    showTags(["v1", "v2"]);
    await openMenuOf("v1");
    fireEvent.click(menuButton("v2"));
    await waitFor(() => expect(openMenu()?.getAttribute("data-for")).toBe("v2"));
    expect(document.querySelectorAll('[role="menu"]')).toHaveLength(1);
    fireEvent.click(menuButton("v2"));
    await waitFor(() => expect(openMenu()).toBeNull());
  });
});
