import { afterEach, describe, expect, it, vi } from "vitest";
import { fileNameFor, saveTextFile } from "./saveFile";

/** The blob's text (the test environment's Blob has no text()). */
function blobText(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });
}

describe("saving text as a file", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["workspace-export.json", "workspace-export.json"],
    ["../../.bashrc", ".bashrc"],
    ["dir\\x.json", "x.json"],
    ["a\nb.json", "ab.json"],
    ["..", "download"],
    ["  ", "download"],
  ])("offers %j as %j", (name, expected) => {
    expect(fileNameFor(name)).toBe(expected);
  });

  it("downloads a blob the page made, under the offered name, and leaves no link behind", async () => {
    const blobs: Blob[] = [];
    const create = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return "blob:kovra://app/1234";
    });
    Object.defineProperty(URL, "createObjectURL", { value: create, configurable: true });
    Object.defineProperty(URL, "revokeObjectURL", { value: vi.fn(), configurable: true });
    const clicked: { href: string; download: string }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download });
    });
    saveTextFile("../w.json", '{"a":1}');
    expect(clicked).toEqual([{ href: "blob:kovra://app/1234", download: "w.json" }]);
    expect(blobs[0].type).toBe("application/json");
    expect(await blobText(blobs[0])).toBe('{"a":1}');
    expect(document.querySelectorAll("a[download]").length).toBe(0);
  });
});
