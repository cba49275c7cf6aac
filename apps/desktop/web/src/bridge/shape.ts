// Checks of the shape of what the native side answers. Each check names the
// first place where the value differs from what the screens read ("staged[2].path
// is not text"); keys the screens do not read are ignored, so an answer may
// grow without breaking an older page.

/** Answers null when `value` has the shape, else what is wrong with it. */
export interface Shape<T> {
  (value: unknown, at: string): string | null;
  /** Carries the checked type; never set. */
  readonly __type?: T;
}

export type ShapeOf<S> = S extends Shape<infer T> ? T : never;

function named(at: string): string {
  return at || "the answer";
}

function of(kind: string, test: (value: unknown) => boolean): Shape<never> {
  return (value, at) => (test(value) ? null : `${named(at)} is not ${kind}`);
}

export const text = of("text", (v) => typeof v === "string") as Shape<string>;
export const number = of("a number", (v) => typeof v === "number" && Number.isFinite(v)) as Shape<number>;
export const boolean = of("true or false", (v) => typeof v === "boolean") as Shape<boolean>;
export const nothing = of("null", (v) => v === null) as Shape<null>;
/** Any value: for parts the screens pass on without reading. */
export const anything: Shape<unknown> = () => null;

/** One of the given texts. */
export function oneOf<const L extends readonly string[]>(...values: L): Shape<L[number]> {
  return (value, at) =>
    typeof value === "string" && values.includes(value) ? null : `${named(at)} is not one of ${values.join(", ")}`;
}

/** The value may be absent or null. */
export function optional<T>(shape: Shape<T>): Shape<T | null | undefined> {
  return (value, at) => (value === undefined || value === null ? null : shape(value, at));
}

/**
 * The value may be absent. The native side writes an absent value as a
 * missing key or as null, and the screens read both alike, so null passes.
 */
export function omittable<T>(shape: Shape<T>): Shape<T | undefined> {
  return (value, at) => (value === undefined || value === null ? null : shape(value, at));
}

export function list<T>(item: Shape<T>): Shape<T[]> {
  return (value, at) => {
    if (!Array.isArray(value)) return `${named(at)} is not a list`;
    for (let i = 0; i < value.length; i++) {
      // Items are checked without their place in the answer, which would
      // be built for every field of every item of a long list; only an item
      // found wrong is checked again to name where.
      if (item(value[i], "")) return item(value[i], `${at}[${i}]`);
    }
    return null;
  };
}

/** A record of any keys whose values all have one shape (parameters by name). */
export function dictionary<T>(item: Shape<T>): Shape<Record<string, T>> {
  return (value, at) => {
    if (typeof value !== "object" || value === null || Array.isArray(value)) return `${named(at)} is not a record`;
    for (const [key, v] of Object.entries(value)) {
      const wrong = item(v, at ? `${at}.${key}` : key);
      if (wrong) return wrong;
    }
    return null;
  };
}

type Fields = Record<string, Shape<unknown>>;
type Optional<F extends Fields> = {
  [K in keyof F]: unknown extends ShapeOf<F[K]> ? never : undefined extends ShapeOf<F[K]> ? K : never;
}[keyof F];
type Record_<F extends Fields> = { [K in Exclude<keyof F, Optional<F>>]: ShapeOf<F[K]> } & {
  [K in Optional<F>]?: ShapeOf<F[K]>;
};

export function record<F extends Fields>(fields: F): Shape<Record_<F>> {
  const entries = Object.entries(fields);
  return (value, at) => {
    if (typeof value !== "object" || value === null || Array.isArray(value)) return `${named(at)} is not a record`;
    const v = value as Record<string, unknown>;
    for (const [key, shape] of entries) {
      const wrong = shape(v[key], at ? `${at}.${key}` : key);
      if (wrong) return wrong;
    }
    return null;
  };
}

/** The first shape that fits; tagged records read best through `tagged`. */
export function either<A, B>(a: Shape<A>, b: Shape<B>): Shape<A | B> {
  return (value, at) => {
    const first = a(value, at);
    if (!first) return null;
    return b(value, at) ? first : null;
  };
}

/** A record whose `kind` (or other tag) chooses its shape. */
export function tagged<S extends Record<string, Shape<unknown>>>(tag: string, shapes: S): Shape<ShapeOf<S[keyof S]>> {
  return (value, at) => {
    if (typeof value !== "object" || value === null) return `${named(at)} is not a record`;
    const kind = (value as Record<string, unknown>)[tag];
    const shape = typeof kind === "string" && Object.hasOwn(shapes, kind) ? shapes[kind] : undefined;
    if (!shape) return `${at ? `${at}.${tag}` : tag} is not one of ${Object.keys(shapes).join(", ")}`;
    return shape(value, at);
  };
}
