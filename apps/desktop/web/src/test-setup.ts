import { cleanup } from "@testing-library/react";
import { afterAll, afterEach, vi } from "vitest";
import { clearResources } from "./state/resource";

// The test files of a run share one page (one jsdom window, see
// vite.config.ts): building a page per file cost far more than the tests.
// Every file still loads the application's modules afresh; what a file left
// on the shared page is taken back here before the next one starts, so no
// file sees another's listeners, storage, timers or patched properties.
type Added = [EventTarget, string, EventListenerOrEventListenerObject, boolean | EventListenerOptions | undefined];
interface PageGuard {
  added: Added[];
}
const guardKey = Symbol.for("kovra.test.page-guard");

function pageGuard(): PageGuard | null {
  if (typeof window === "undefined") return null;
  const holder = globalThis as unknown as Record<symbol, PageGuard | undefined>;
  let guard = holder[guardKey];
  if (!guard) {
    const made: PageGuard = { added: [] };
    guard = made;
    holder[guardKey] = made;
    // Listeners added to the window or document, by a module as it loads or
    // by a test, are recorded so the file's end can remove them.
    for (const target of [window, document] as EventTarget[]) {
      const add = target.addEventListener.bind(target);
      target.addEventListener = (type, listener, options) => {
        if (listener) made.added.push([target, type, listener, options]);
        add(type, listener, options);
      };
    }
  }
  return guard;
}

function clearPage(guard: PageGuard): void {
  for (const [target, type, listener, options] of guard.added.splice(0)) {
    target.removeEventListener(type, listener, options);
  }
  window.localStorage.clear();
  window.sessionStorage.clear();
  document.head.innerHTML = "";
  document.body.innerHTML = "";
  document.title = "";
  // Properties a test defined over jsdom's own (a clipboard, element sizes).
  delete (navigator as { clipboard?: unknown }).clipboard;
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
}

const guard = pageGuard();
if (guard) clearPage(guard);

// jsdom draws nothing on a canvas and complains on every call; here a canvas
// simply has no context, as a drawing without one must expect.
if (typeof HTMLCanvasElement !== "undefined") {
  HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
}

afterEach(() => {
  cleanup();
  clearResources();
});

afterAll(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  if (guard) clearPage(guard);
});
