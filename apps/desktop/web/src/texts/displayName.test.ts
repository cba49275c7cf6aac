import { describe, expect, it } from "vitest";
import { displayName } from "./displayName";

describe("displayName", () => {
  // The same cases the native side's quoting is held to: both sides show a
  // name the same way.
  it.each([
    ["src/main.cpp", "src/main.cpp"],
    ["café 日本.txt", "café 日本.txt"],
    ['back\\slash "q"', 'back\\slash "q"'],
    ["untracked-\u202Egnp.js", '"untracked-\\u202Egnp.js"'],
    ["a\nb\tc\rd", '"a\\nb\\tc\\rd"'],
    ["nul\u0001", '"nul\\u0001"'],
    ["del\u007F", '"del\\u007F"'],
    ["nel\u0085", '"nel\\u0085"'],
    ["lrm\u200E rlm\u200F alm\u061C", '"lrm\\u200E rlm\\u200F alm\\u061C"'],
    ["iso\u2066x\u2069", '"iso\\u2066x\\u2069"'],
    ["zw\u200Bsp\uFEFF", '"zw\\u200Bsp\\uFEFF"'],
    ["tag\u{E0001}", '"tag\\uE0001"'],
    ['q"\n\\', '"q\\"\\n\\\\"'],
    ["lone\uD800", '"lone\\uD800"'],
    // A file name's bytes that are not UTF-8, as the program sends them.
    ["name-\u{10FFFF}.txt", '"name-\\xFF.txt"'],
    ["name-\u{10FFFE}.txt", '"name-\\xFE.txt"'],
  ])("shows %j as %s", (name, shown) => {
    expect(displayName(name)).toBe(shown);
  });

  it("never lets an override reorder what follows it", () => {
    const shown = displayName("untracked-\u202Egnp.js");
    expect(shown).not.toMatch(/[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/);
    expect(displayName("a\tb")).not.toBe(displayName("a b"));
  });
});
