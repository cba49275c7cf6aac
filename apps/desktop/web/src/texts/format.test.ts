import { describe, expect, it } from "vitest";
import { localDate, localTime } from "./format";

describe("localTime and localDate", () => {
  // The shared formatters must write exactly what Date's own methods write,
  // whatever the moment: the title of every time shown relies on it.
  const moments = [
    "2023-11-14T22:13:20Z",
    "2024-02-29T00:00:00Z",
    "2024-03-31T01:30:00+01:00",
    "1999-12-31T23:59:59.999Z",
    "2038-01-19T03:14:08Z",
    "1970-01-01T00:00:00Z",
  ];
  it.each(moments)("writes %s as Date does", (iso) => {
    const d = new Date(iso);
    expect(localTime(iso)).toBe(d.toLocaleString());
    expect(localDate(d)).toBe(d.toLocaleDateString());
  });

  it.each([
    ["", ""],
    [null, ""],
    [undefined, ""],
    ["not a time", "not a time"],
  ])("writes %j as %j", (iso, text) => {
    expect(localTime(iso)).toBe(text);
  });
});
