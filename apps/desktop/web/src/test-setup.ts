import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { clearResources } from "./state/resource";

afterEach(() => {
  cleanup();
  clearResources();
});
