// The flight recorder of each open repository: its state and the newest
// events it kept, read once and shared. The recorder writes an event for a
// change the program makes and for one it sees on disk, so the end of a run
// and a change the native side reports both mark them changed.
import { flightState, listFlight, type Row } from "../bridge/commands/operations";
import { onRepositoryChanged } from "./events";
import { createResource, type LoadedView } from "./resource";
import { onOperationSettled } from "./startOperation";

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
