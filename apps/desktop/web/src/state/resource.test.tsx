import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createResource } from "./resource";

/** A fetch whose answers the test releases one by one. */
function controlled() {
  const calls: { key: string; answer(v: string): void; fail(e: unknown): void }[] = [];
  const fetch = (key: string) =>
    new Promise<string>((answer, fail) => {
      calls.push({ key, answer, fail });
    });
  return { calls, fetch };
}

describe("a domain resource", () => {
  it("reads a key once for all its readers and shares the answer", async () => {
    const { calls, fetch } = controlled();
    const resource = createResource(fetch);
    function Reader({ id }: { id: string }) {
      const { data, busy } = resource.use("r1");
      return <p data-testid={id}>{busy ? "busy" : data}</p>;
    }
    render(
      <>
        <Reader id="a" />
        <Reader id="b" />
      </>,
    );
    expect(calls).toHaveLength(1);
    await act(async () => calls[0].answer("v1"));
    expect(screen.getByTestId("a").textContent).toBe("v1");
    expect(screen.getByTestId("b").textContent).toBe("v1");
    // A reader shown later takes the cached value.
    render(<Reader id="c" />);
    expect(screen.getByTestId("c").textContent).toBe("v1");
    expect(calls).toHaveLength(1);
  });

  it("reads again on a change while shown, later when not shown, and drops an answer overtaken by the change", async () => {
    const { calls, fetch } = controlled();
    const resource = createResource(fetch);
    function Reader() {
      const { data, error } = resource.use("r1");
      return <p data-testid="v">{error ? `failed ${String(error)}` : (data ?? "none")}</p>;
    }
    const shown = render(<Reader />);
    resource.invalidate("r1");
    // The first read began before the change: its answer no longer counts.
    await act(async () => calls[0].answer("old"));
    expect(calls).toHaveLength(2);
    await act(async () => calls[1].answer("new"));
    expect(screen.getByTestId("v").textContent).toBe("new");

    shown.unmount();
    act(() => resource.invalidate());
    expect(calls).toHaveLength(2);
    render(<Reader />);
    expect(calls).toHaveLength(3);
    await act(async () => calls[2].fail("boom"));
    expect(screen.getByTestId("v").textContent).toBe("failed boom");

    await act(async () => void resource.load("r1", true));
    await act(async () => calls[3].answer("again"));
    expect(screen.getByTestId("v").textContent).toBe("again");
  });

  it("forgets a released key and ignores its read under way", async () => {
    const { calls, fetch } = controlled();
    const resource = createResource(fetch);
    const done = resource.load("r1");
    resource.release("r1");
    calls[0].answer("late");
    await done;
    expect(resource.peek("r1")).toBeNull();
    void resource.load("r1");
    expect(calls).toHaveLength(2);
  });

  it("leaves a shown value in place on a frequent change, but never a reader without one", async () => {
    const { calls, fetch } = controlled();
    const resource = createResource(fetch);
    function Reader() {
      const { data } = resource.use("r1");
      return <p data-testid="v">{data ?? "none"}</p>;
    }
    const shown = render(<Reader />);
    // The first read may predate the change: the reader, with nothing yet, reads again.
    act(() => resource.invalidate("r1", "next-reader"));
    expect(calls).toHaveLength(2);
    await act(async () => calls[0].answer("old"));
    await act(async () => calls[1].answer("v1"));
    expect(screen.getByTestId("v").textContent).toBe("v1");

    act(() => resource.invalidate("r1", "next-reader"));
    expect(calls).toHaveLength(2);
    expect(screen.getByTestId("v").textContent).toBe("v1");
    shown.unmount();
    render(<Reader />);
    expect(calls).toHaveLength(3);
  });

  it("never draws an outdated value for a reader that appears, while one already shown keeps it during the new read", async () => {
    const { calls, fetch } = controlled();
    const resource = createResource(fetch);
    function Reader({ id }: { id: string }) {
      const { data, busy } = resource.use("r1");
      return <p data-testid={id}>{`${data ?? "none"}${busy ? " busy" : ""}`}</p>;
    }
    const first = render(<Reader id="a" />);
    await act(async () => calls[0].answer("v1"));
    act(() => resource.invalidate("r1"));
    expect(screen.getByTestId("a").textContent).toBe("v1 busy");
    await act(async () => calls[1].answer("v2"));
    first.unmount();

    act(() => resource.invalidate("r1"));
    render(<Reader id="b" />);
    expect(screen.getByTestId("b").textContent).toBe("none busy");
    await act(async () => calls[2].answer("v3"));
    expect(screen.getByTestId("b").textContent).toBe("v3");
  });

  it("reads a value that changes elsewhere again each time a reader appears, joining a read under way", async () => {
    const { calls, fetch } = controlled();
    const resource = createResource(fetch);
    function Reader({ id }: { id: string }) {
      const { data, busy } = resource.use("r1", { readOnShow: true });
      return <p data-testid={id}>{`${data ?? "none"}${busy ? " busy" : ""}`}</p>;
    }
    // Two readers appearing together send one read.
    const first = render(
      <>
        <Reader id="a" />
        <Reader id="b" />
      </>,
    );
    expect(calls).toHaveLength(1);
    await act(async () => calls[0].answer("v1"));
    first.unmount();
    // Shown again: read again, the last value kept on screen meanwhile.
    render(<Reader id="c" />);
    expect(calls).toHaveLength(2);
    expect(screen.getByTestId("c").textContent).toBe("v1 busy");
    await act(async () => calls[1].answer("v2"));
    expect(screen.getByTestId("c").textContent).toBe("v2");
  });

  it.each([
    // [what the key holds when the reader appears, shown at once, reads started by refresh]
    ["a fresh value", "v1", 1],
    ["a value marked changed", "none", 0],
  ])("refresh with %s: the reader shows %j until the new read answers", async (state, shownFirst, refreshReads) => {
    const { calls, fetch } = controlled();
    const resource = createResource(fetch);
    function Reader() {
      const { data, busy } = resource.use("r1");
      return <p data-testid="v">{`${data ?? "none"}${busy ? " busy" : ""}`}</p>;
    }
    const first = render(<Reader />);
    await act(async () => calls[0].answer("v1"));
    first.unmount();
    if (state === "a value marked changed") act(() => resource.invalidate("r1"));
    act(() => resource.refresh("r1"));
    act(() => resource.refresh("r1"));
    expect(calls).toHaveLength(1 + refreshReads);
    render(<Reader />);
    // Either the refresh's read or the reader's own: one read, never two.
    expect(calls).toHaveLength(2);
    expect(screen.getByTestId("v").textContent).toBe(`${shownFirst} busy`);
    await act(async () => calls[1].answer("v2"));
    expect(screen.getByTestId("v").textContent).toBe("v2");
  });

  it("refresh reads nothing for a key never read", () => {
    const { calls, fetch } = controlled();
    const resource = createResource(fetch);
    resource.refresh("r1");
    expect(calls).toHaveLength(0);
  });
});
