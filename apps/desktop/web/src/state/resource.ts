// The one way a domain store loads what the native side answers: each
// value is read once per key and shared by every reader, a read already
// under way is joined instead of started again, and a change marks what it
// changed so the readers that show it read again (those not shown read when
// they next appear). A key's value is dropped when what it belongs to goes
// away (a repository's tab closes).
import { useCallback, useEffect, useRef } from "react";
import { create } from "zustand";

export interface Loaded<T> {
  data: T | null;
  busy: boolean;
  error: unknown;
}

/** What a screen reads of one key: its value, whether a read is under way, its failure, and a way to read again. */
export interface LoadedView<T> extends Loaded<T> {
  reload(): Promise<void>;
}

interface Entry<T> extends Loaded<T> {
  /** Changed since it was read: the next reader reads again. */
  stale: boolean;
}

export interface Resource<K, T> {
  /** Reads `key` unless its value is fresh or a read is under way; `force` reads again regardless. */
  load(key: K, force?: boolean): Promise<void>;
  /** The value as last read, or null. */
  peek(key: K): T | null;
  /**
   * Reads `key` again behind the value it holds, which readers keep showing
   * until the new one answers (a value that may have changed outside the
   * program). A value marked changed, or none yet, is left to its readers,
   * which wait for their own read; a read under way is not repeated.
   */
  refresh(key: K): void;
  /**
   * Marks `key` (every key when omitted) changed; keys with a reader shown
   * are read again at once, unless `when` is "next-reader" (a change too
   * frequent to re-read for: the value is read when next shown).
   */
  invalidate(key?: K, when?: Reread): void;
  /** Marks every key that `which` picks changed (the pages of one repository). */
  invalidateWhere(which: (key: K) => boolean, when?: Reread): void;
  /** Forgets `key`; a read under way for it is dropped when it answers. */
  release(key: K): void;
  /** Forgets every key that `which` picks. */
  releaseWhere(which: (key: K) => boolean): void;
  /** Forgets every key. */
  clear(): void;
  /**
   * The value of `key` for a component; reads it when not yet read or changed
   * since. With `{ readOnShow: true }` (a value that changes outside the
   * program) it is read again each time the component appears, joining a read
   * already under way.
   */
  use(key: K | null, options?: UseOptions): LoadedView<T>;
}

export interface UseOptions {
  readOnShow?: boolean;
}

/** When a value marked changed is read again: at once if shown, or when next shown. */
export type Reread = "now" | "next-reader";

const EMPTY: Entry<never> = { data: null, busy: false, error: null, stale: true };

const everyResource = new Set<{ clear(): void }>();

/** Forgets what every resource holds (a test starts from nothing read). */
export function clearResources(): void {
  everyResource.forEach((r) => r.clear());
}

export function createResource<K, T>(fetch: (key: K) => Promise<T>, keyOf: (key: K) => string = (key) => String(key)): Resource<K, T> {
  const store = create<{ entries: Record<string, Entry<T>> }>(() => ({ entries: {} }));
  const inflight = new Map<string, { ticket: number; done: Promise<void> }>();
  const readers = new Map<string, number>();
  const keys = new Map<string, K>();
  let tickets = 0;

  const patch = (id: string, change: Partial<Entry<T>>) =>
    store.setState((s) => ({ entries: { ...s.entries, [id]: { ...(s.entries[id] ?? EMPTY), ...change } } }));

  function load(key: K, force = false): Promise<void> {
    const id = keyOf(key);
    keys.set(id, key);
    const running = inflight.get(id);
    if (running && !force) return running.done;
    const entry = store.getState().entries[id];
    if (!force && entry && !entry.stale && !entry.busy) return Promise.resolve();
    const ticket = ++tickets;
    patch(id, { busy: true, error: null, stale: false });
    const done = fetch(key).then(
      (data) => {
        if (inflight.get(id)?.ticket !== ticket) return;
        inflight.delete(id);
        patch(id, { data, busy: false, error: null });
      },
      (error: unknown) => {
        if (inflight.get(id)?.ticket !== ticket) return;
        inflight.delete(id);
        patch(id, { busy: false, error });
      },
    );
    inflight.set(id, { ticket, done });
    return done;
  }

  const idsWhere = (which: (key: K) => boolean) =>
    Object.keys(store.getState().entries).filter((id) => {
      const key = keys.get(id);
      return key !== undefined && which(key);
    });

  function invalidate(key?: K, when: Reread = "now"): void {
    markChanged(key === undefined ? Object.keys(store.getState().entries) : [keyOf(key)], when);
  }

  function markChanged(ids: string[], when: Reread): void {
    for (const id of ids) {
      const entry = store.getState().entries[id];
      if (!entry) continue;
      // A read under way may have started before the change: it no longer counts.
      const wasReading = inflight.delete(id);
      patch(id, { stale: true, busy: false });
      const shown = (readers.get(id) ?? 0) > 0;
      const original = keys.get(id);
      // A reader shown with nothing to show yet always gets its read.
      const reread = when === "now" || wasReading || entry.data === null;
      if (shown && reread && original !== undefined) void load(original);
    }
  }

  function release(key: K): void {
    const id = keyOf(key);
    inflight.delete(id);
    keys.delete(id);
    store.setState((s) => {
      if (!(id in s.entries)) return s;
      const entries = { ...s.entries };
      delete entries[id];
      return { entries };
    });
  }

  function use(key: K | null, options?: UseOptions): LoadedView<T> {
    const readOnShow = options?.readOnShow === true;
    const id = key === null ? null : keyOf(key);
    const entry = store((s) => (id === null ? undefined : s.entries[id])) ?? EMPTY;
    useEffect(() => {
      if (key === null || id === null) return;
      readers.set(id, (readers.get(id) ?? 0) + 1);
      void load(key, readOnShow && !inflight.has(id));
      return () => {
        const left = (readers.get(id) ?? 1) - 1;
        if (left > 0) readers.set(id, left);
        else readers.delete(id);
      };
      // The key's text stands for the key.
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [id]);
    const reload = useCallback(() => (key === null ? Promise.resolve() : load(key, true)), [id]); // eslint-disable-line react-hooks/exhaustive-deps
    // A reader that appears on a value known to be outdated waits for the
    // new read instead of drawing it: a row there may be gone (an undone
    // change, a deleted branch) and a click on it would act on the past. A
    // reader already showing the value keeps it while it is read again.
    const outdated = useRef<{ id: string | null; hide: boolean } | null>(null);
    if (outdated.current?.id !== id) outdated.current = { id, hide: entry.stale && entry.data !== null };
    if (outdated.current.hide && !entry.stale && !entry.busy) outdated.current.hide = false;
    if (outdated.current.hide) return { data: null, busy: true, error: null, reload };
    return { data: entry.data, busy: entry.busy, error: entry.error, reload };
  }

  function refresh(key: K): void {
    const id = keyOf(key);
    const entry = store.getState().entries[id];
    if (inflight.has(id) || !entry || entry.stale || entry.data === null) return;
    void load(key, true);
  }

  function clear(): void {
    inflight.clear();
    keys.clear();
    store.setState({ entries: {} });
  }

  const resource: Resource<K, T> = {
    load,
    peek: (key) => store.getState().entries[keyOf(key)]?.data ?? null,
    refresh,
    invalidate,
    invalidateWhere: (which, when = "now") => markChanged(idsWhere(which), when),
    release,
    releaseWhere: (which) => idsWhere(which).forEach((id) => release(keys.get(id)!)),
    clear,
    use,
  };
  everyResource.add(resource);
  return resource;
}
