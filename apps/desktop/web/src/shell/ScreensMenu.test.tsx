import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { getScreens, SCREEN_TAB_PREFIX } from "../registry";
import { useAppStore } from "../state/app";
import { useViewState } from "../state/viewState";
import "../screens/index";
import { ScreensMenu } from "./ScreensMenu";

beforeEach(() => {
  localStorage.clear();
  useViewState.getState().reload();
});

describe("the title bar's screens menu", () => {
  it("lists every registered screen and opens the one chosen in its tab", () => {
    render(<ScreensMenu />);
    fireEvent.click(screen.getByTestId("screens-menu"));
    const items = screen.getAllByRole("menuitem").map((b) => b.dataset.testid);
    for (const id of ["settings", "policies", "identities", "cloud", "providers", "sharing", "ai"]) {
      expect(items).toContain(`screens-menu-${id}`);
    }
    expect(items).toHaveLength(getScreens().length + 1);
    fireEvent.click(screen.getByTestId("screens-menu-settings"));
    expect(useViewState.getState().openTabs.active).toBe(`${SCREEN_TAB_PREFIX}settings`);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("shows every screen in one shared tab beside the repositories' tabs, so the strip does not grow", () => {
    useViewState.getState().openTab("repo-1");
    render(<ScreensMenu />);
    for (const id of ["settings", "policies", "identities", "cloud", "providers", "sharing", "ai", "settings"]) {
      fireEvent.click(screen.getByTestId("screens-menu"));
      fireEvent.click(screen.getByTestId(`screens-menu-${id}`));
      expect(useViewState.getState().openTabs).toEqual({ tabs: ["repo-1", `${SCREEN_TAB_PREFIX}${id}`], active: `${SCREEN_TAB_PREFIX}${id}` });
    }
    // A repository opened after it goes after it; the screen keeps its place.
    useViewState.getState().openTab("repo-2");
    fireEvent.click(screen.getByTestId("screens-menu"));
    fireEvent.click(screen.getByTestId("screens-menu-cloud"));
    expect(useViewState.getState().openTabs.tabs).toEqual(["repo-1", `${SCREEN_TAB_PREFIX}cloud`, "repo-2"]);
  });

  it("opens About", () => {
    render(<ScreensMenu />);
    fireEvent.click(screen.getByTestId("screens-menu"));
    fireEvent.click(screen.getByTestId("screens-menu-about"));
    expect(useAppStore.getState().aboutOpen).toBe(true);
  });
});
