// jsdom lays nothing out, so a virtualised list that measures its box to
// know which rows to draw would draw none: a test gives every element a box
// before it renders and takes it back afterwards.

/** Gives every element a box of `height` × `width` pixels. */
export function giveElementsABox(height: number, width: number): void {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => height });
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => width });
}

/** Restores jsdom's own (zero) sizes: the own properties shadowed Element's. */
export function takeBackElementBoxes(): void {
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
}
