// A 1440×900 window: the same layout checks as at 1024×768.
import { fitChecks } from "../fit.mjs";

export const screen = "1456x1012";

export default async function (app) {
  await fitChecks(app, { width: 1440, height: 900 });
}
