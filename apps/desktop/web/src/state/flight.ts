// The flight recorder of each open repository: its state and the newest
// events it kept, read once and shared. The recorder writes an event for a
// change the program makes and for one it sees on disk, so the end of a run
// and a change the native side reports both mark them changed.
import { flightState, listFlight, type Row } from "../bridge/commands/operations";
import { onRepositoryChanged } from "./events";
import { createResource, type LoadedView } from "./resource";
import { onOperationSettled, operationTitle } from "./startOperation";
import { readableName, readableScope } from "../texts/names";
import { t } from "../texts";

/** How many of the newest events are shown. */
export const FLIGHT_EVENTS = 200;

export const flightStateStore = createResource<string, Row>((repoId) => flightState(repoId));
export const flightEventsStore = createResource<string, Row[]>((repoId) => listFlight(repoId, FLIGHT_EVENTS));

export const useFlightState = (repoId: string): LoadedView<Row> => flightStateStore.use(repoId);
export const useFlightEvents = (repoId: string): LoadedView<Row[]> => flightEventsStore.use(repoId);

export function invalidateFlight(repoId: string): void {
  flightStateStore.invalidate(repoId);
  flightEventsStore.invalidate(repoId);
}

export function releaseFlight(repoId: string): void {
  flightStateStore.release(repoId);
  flightEventsStore.release(repoId);
}

onOperationSettled(invalidateFlight);
// A change seen on disk comes often (every save): the events shown stay, and
// are read again when next shown.
onRepositoryChanged((repoId) => {
  flightStateStore.invalidate(repoId, "next-reader");
  flightEventsStore.invalidate(repoId, "next-reader");
});

/**
 * An event's title in words. The recorder names an operation by its type in
 * title case ("Stash Create: stash my work") and an interrupted one by the
 * type itself; those become the operation's own name, and a restore says
 * what came back rather than the checkpoint's id. Every other title is
 * already a sentence and stays as written.
 */
export function flightEventTitle(e: Row): string {
  const title = typeof e.title === "string" ? e.title : "";
  const type = typeof e.type === "string" ? e.type : "";
  const operation = typeof e.operationType === "string" ? e.operationType : "";
  if (type === "operation" && operation) {
    // The recorder title-cases the type; an event kept before it did has the type's words as they are.
    const named = operation.replace(/-/g, " ").toLowerCase();
    const head = title.indexOf(": ");
    const rest = head >= 0 && title.slice(0, head).toLowerCase() === named ? title.slice(head + 2) : title.toLowerCase() === named ? "" : title;
    return rest ? `${operationTitle(operation)}: ${rest}` : operationTitle(operation);
  }
  // A restore names the checkpoint by its id: say what came back instead.
  const restored = type === "restore" ? /^Restore (.+) from cap-[0-9a-f-]+$/.exec(title) : null;
  if (restored) return t("operations.safety.flightRestored", { what: readableScope(restored[1]) });
  if (type === "crash-incomplete-detected") {
    const kind = readableName("flightEvent", type);
    // An older record may lack the operation's type: its title ends with it.
    const named = operation || (title.includes(": ") ? title.slice(title.lastIndexOf(": ") + 2) : "");
    return named ? `${kind}: ${operationTitle(named)}` : kind;
  }
  return title || readableName("flightEvent", type);
}
