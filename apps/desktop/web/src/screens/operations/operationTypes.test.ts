import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { texts } from "../../texts";
import { operationTitle } from "../../state/startOperation";
import { OPERATION_TYPES, missingField, parametersOf, parseTodo, shownValue, specOf } from "./operationTypes";

describe("operation forms", () => {
  it("turns a filled form into the planner's text parameters", () => {
    const spec = specOf("branch-create")!;
    expect(parametersOf(spec, { name: " topic ", startPoint: "", switch: true })).toEqual({ name: "topic", switch: "true" });
    expect(parametersOf(spec, { name: "topic", switch: false })).toEqual({ name: "topic" });
  });

  it.each([
    ["branch-rename", { oldName: "a" }, "newName"],
    ["reset", {}, null],
    ["interactive-rebase", { onto: "main", actions: "pick abc\nreword def" }, "actions"],
    ["interactive-rebase", { onto: "main", actions: "pick abc first\n# note\nsquash def" }, null],
  ])("%s with %o misses %s", (type, values, missing) => {
    expect(missingField(specOf(type)!, values)).toBe(missing);
  });

  it("writes the rebase todo as the list the planner decodes", () => {
    expect(parseTodo("pick abc first one\n\nfixup def\ndrop 123 x")).toEqual({
      lines: [
        { action: "pick", oid: "abc", subject: "first one" },
        { action: "fixup", oid: "def" },
        { action: "drop", oid: "123", subject: "x" },
      ],
      error: null,
    });
    expect(parseTodo("pick abc\nedit def").error).toBe(2);
    const params = parametersOf(specOf("interactive-rebase")!, { onto: "main", actions: "pick abc\nsquash def" });
    expect(JSON.parse(params.actions)).toEqual([{ action: "pick", oid: "abc" }, { action: "squash", oid: "def" }]);
  });

  // The planner's defaults when the parameter is absent (reset --mixed,
  // pull by merge, submodule update --init): the form must show and send them.
  it.each([
    ["reset", "mode", "mixed"],
    ["pull", "mode", "merge"],
    ["submodule-update", "action", "update-init"],
  ])("%s shows and sends %s=%s before the user picks", (type, name, planned) => {
    const spec = specOf(type)!;
    const field = spec.fields.find((f) => f.name === name)!;
    expect(shownValue(field, {})).toBe(planned);
    expect(parametersOf(spec, {})[name]).toBe(planned);
    const other = field.options!.find((o) => o !== planned)!;
    expect(parametersOf(spec, { [name]: other })[name]).toBe(other);
  });

  it("sends for every select exactly the option it shows", () => {
    for (const spec of OPERATION_TYPES) {
      for (const field of spec.fields.filter((f) => f.kind === "select")) {
        const shown = shownValue(field, {});
        expect(field.options, `${spec.type}.${field.name}`).toContain(shown);
        expect(parametersOf(spec, {})[field.name], `${spec.type}.${field.name}`).toBe(shown);
      }
    }
  });
});

describe("operation titles", () => {
  // The native side names each operation it records; the journal, the
  // flight recorder and the flow show those names through this table, so
  // one missing here reaches the screen as a raw id ("stage").
  it("has a readable title for every operation type the native side records", () => {
    const header = readFileSync(
      resolve(dirname(fileURLToPath(import.meta.url)), "../../../../../../components/git-domain/include/git_domain/operations/operation_type.hpp"),
      "utf8",
    );
    const recorded = [...header.matchAll(/\{OperationType::\w+, "([a-z-]+)", "\w+"\}/g)].map((m) => m[1]);
    expect(recorded.length).toBeGreaterThan(40);
    const untitled = recorded.filter((type) => !(`operations.type.${type}` in texts));
    expect(untitled).toEqual([]);
    expect(operationTitle("stage")).toBe("Stage");
  });
});
