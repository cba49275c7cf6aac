import { describe, expect, it } from "vitest";
import { paletteScore } from "./Palette";

describe("paletteScore", () => {
  it("ranks title starts, then word starts, then substrings, then keywords; scattered letters do not match", () => {
    const scan = paletteScore("scan", ["Scan a folder", "discover"]);
    const word = paletteScore("folder", ["Scan a folder"]);
    const inner = paletteScore("can", ["Scan a folder"]);
    const keyword = paletteScore("discover", ["Scan a folder", "discover"]);
    const scattered = paletteScore("scan", ["Show notifications"]);
    expect([scan, word, inner, keyword, scattered]).toEqual([1, 0.9, 0.8, 0.6, 0]);
    expect(paletteScore("zzz", ["Scan a folder"])).toBe(0);
    expect(paletteScore("", ["anything"])).toBe(1);
  });
});
