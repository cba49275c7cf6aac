// The flight recorder of a repository: its state and the events it kept.
import { When } from "../../components/When";
import { ErrorPanel } from "../../components/ErrorPanel";
import { VirtualList } from "../../components/VirtualList";
import type { Repository } from "../../bridge/commands/catalogue";
import type { Row } from "../../bridge/commands/operations";
import { localTime } from "../../texts/format";
import { counted, t } from "../../texts";
import { readableName } from "../../texts/names";
import { relativeTime } from "../../texts/daily";
import { flightEventTitle, useFlightEvents, useFlightState } from "../../state/flight";
import { operationFlow } from "../../state/startOperation";
import { str } from "../../texts/format";

export function FlightView({ repository }: { repository: Repository }) {
  // The store reads both again when a change ends or the repository reports one.
  const state = useFlightState(repository.id);
  const events = useFlightEvents(repository.id);
  // A flight event's refs come back as the event recorded them before it.
  const restore = (e: Row) => {
    const moved = (e.refMovements as { ref: string; before?: string | null; after?: string | null }[] | undefined) ?? [];
    operationFlow.startRestore({
      request: { repositoryId: repository.id, flightEventId: str(e.id), domains: ["refs"] },
      preview: {
        checkpoint: `${flightEventTitle(e)} · ${localTime(str(e.timestamp))}`,
        refs: moved.map((m) => ({ ref: m.ref, before: m.after ?? null, after: m.before ?? null })),
        files: [],
        domains: ["refs"],
      },
      flight: true,
    });
  };
  return (
    <div className="details safety" data-testid="flight-view">
      <h2>{t("operations.safety.flight")}</h2>
      {state.data && (
        <p data-testid="flight-state">
          {recorderState(state.data)} {str(state.data.watcherError)}
        </p>
      )}
      {[state.error, events.error].map((e, i) => e !== null && <ErrorPanel key={i} failure={e} />)}
      <VirtualList
        items={events.data ?? []}
        rowHeight={30}
        getKey={(e) => str(e.id)}
        label={t("operations.safety.flight")}
        testId="flight-events"
        maxVisibleRows={20}
        renderRow={(e) => (
          <div className="safety-text" data-testid="flight-event" data-origin={str(e.origin)}>
            <When at={str(e.timestamp)} className="muted" /> <strong data-testid="flight-title">{flightEventTitle(e)}</strong> ({readableName("origin", str(e.origin))}){" "}
            {str(e.detail)}
            {((e.restorableDomains as string[] | undefined) ?? []).includes("refs") && (
              <button onClick={() => restore(e)}>{t("operations.safety.restoreRefs")}</button>
            )}
          </div>
        )}
      />
    </div>
  );
}

/** Whether the recorder runs and what it kept, in words ("Recording · 11 events kept, the latest just now"). */
function recorderState(data: Row): string {
  const running = data.recording === true ? t("operations.safety.flightRecording") : t("operations.safety.flightStopped");
  const count = Number(data.eventCount) || 0;
  const last = str(data.lastEventAt);
  const kept = count > 0 ? counted("operations.safety.flightEvents", count, { when: last ? relativeTime(last) : "" }) : t("operations.safety.flightNoEvents");
  return `${running} · ${kept}`;
}
