import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Repository } from "../../bridge/commands/catalogue";
import { setBridge } from "../../bridge/client";
import { answerCommands } from "../../testing/fakeBridge";
import { FlightView } from "./FlightView";

const repository = { id: "repo-1", displayName: "demo", pathAlias: "~/demo" } as Repository;
const now = new Date().toISOString();
const event = (id: string, origin: string) => ({ id, timestamp: now, title: "Stage: Stage 1 file", origin, detail: "", restorableDomains: [] });

afterEach(() => setBridge(undefined));

describe("the flight recorder's words", () => {
  it.each([
    [{ recording: true, eventCount: 11, lastEventAt: now }, "Recording · 11 events kept, the latest just now"],
    [{ recording: true, eventCount: 1, lastEventAt: now }, "Recording · 1 event kept, just now"],
    [{ recording: false, eventCount: 0, lastEventAt: null }, "Not recording · No events yet"],
  ])("says %o as %s", async (state, words) => {
    answerCommands({ flight_recorder_state: () => state, flight_list: () => [] });
    render(<FlightView repository={repository} />);
    expect((await screen.findByTestId("flight-state")).textContent?.trim()).toBe(words);
  });

  it("names where each change came from instead of its id", async () => {
    answerCommands({
      flight_recorder_state: () => ({ recording: true, eventCount: 2, lastEventAt: now }),
      flight_list: () => [event("e1", "desktop"), event("e2", "terminal-integration")],
    });
    render(<FlightView repository={repository} />);
    const rows = await screen.findAllByTestId("flight-event");
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringContaining("(this program)"),
      expect.stringContaining("(the terminal)"),
    ]);
  });

  it("names an operation's event by the operation, not by its type's code", async () => {
    const row = (id: string, extra: object) => ({ id, timestamp: now, origin: "desktop", detail: "", restorableDomains: [], ...extra });
    answerCommands({
      flight_recorder_state: () => ({ recording: true, eventCount: 8, lastEventAt: now }),
      flight_list: () => [
        row("e1", { type: "operation", operationType: "stash-create", title: "Stash Create: Save my work" }),
        row("e2", { type: "operation", operationType: "branch-create", title: "Branch Create: Create branch topic" }),
        row("e3", { type: "crash-incomplete-detected", operationType: "rebase", title: "Interrupted operation detected: rebase" }),
        row("e4", { type: "crash-incomplete-detected", title: "Interrupted operation detected: stash-create" }),
        row("e5", { type: "ref-change", title: "Branch created: topic" }),
        row("e6", { type: "operation", operationType: "stash-create", title: "stash create: Tidy up" }),
        row("e7", { type: "restore", title: "Restore refs, index from cap-8aa601f4-4665-4994-804b-d8b779172e5b" }),
        row("e8", { type: "restore", title: "Restore complete from cap-8aa601f4-4665-4994-804b-d8b779172e5b" }),
      ],
    });
    render(<FlightView repository={repository} />);
    const titles = (await screen.findAllByTestId("flight-title")).map((e) => e.textContent);
    expect(titles).toEqual([
      "Stash changes: Save my work",
      "Create branch: Create branch topic",
      "Interrupted operation found: Rebase",
      "Interrupted operation found: Stash changes",
      "Branch created: topic",
      "Stash changes: Tidy up",
      "Restored branches and HEAD, staging area from a checkpoint",
      "Restored everything from a checkpoint",
    ]);
  });
});
