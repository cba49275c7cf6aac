import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answerShapeError, CommandFailure } from "../bridge/client";
import { ScreenBoundary, SCREEN_FAILED } from "./ScreenBoundary";

let broken = true;
function Fragile({ value }: { value: unknown }) {
  if (broken) return <p>{(value as { items: string[] }).items.map((i) => i).join()}</p>;
  return <p data-testid="fragile">drawn</p>;
}

describe("ScreenBoundary", () => {
  beforeEach(() => {
    broken = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it("shows the screen's failure in four sentences and keeps its neighbours drawn", () => {
    render(
      <>
        <ScreenBoundary screen="History">
          <Fragile value={{}} />
        </ScreenBoundary>
        <p data-testid="neighbour">still here</p>
      </>,
    );
    expect(screen.getByTestId("neighbour").textContent).toBe("still here");
    expect(screen.getByTestId("error-summary").textContent).toBe("This part of the window stopped drawing.");
    expect(screen.getByTestId("error-what-happened").textContent).toMatch(/^Drawing History failed: Cannot read .*map.*\.$/);
    expect(screen.getByText(`Error code ${SCREEN_FAILED}`)).toBeTruthy();

    broken = false;
    fireEvent.click(screen.getByTestId("screen-retry"));
    expect(screen.getByTestId("fragile").textContent).toBe("drawn");
  });

  it("shows a failed call that reached the drawing with its own sentences", () => {
    const kvr = answerShapeError("repository_refs", "the answer is not a list");
    function Throws(): never {
      throw new CommandFailure("repository_refs", kvr, kvr.summary);
    }
    render(
      <ScreenBoundary screen="Branches">
        <Throws />
      </ScreenBoundary>,
    );
    expect(screen.getByTestId("error-what-happened").textContent).toBe(kvr.whatHappened);
  });
});
