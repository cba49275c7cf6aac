// Saving to a file: the workspace export the page makes is saved where the
// user chose (under automation the shell takes the answer of its save dialog
// from the environment), and nothing else downloads: not an outside address,
// not one of the program's own files, not a data: address.
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function fail(message) {
  throw new Error(message);
}

export async function setup() {
  const folder = mkdtempSync(join(tmpdir(), "kovra-e2e-save-"));
  const target = join(folder, "chosen.json");
  const hits = [];
  const outside = createServer((request, response) => {
    hits.push(request.url);
    response.writeHead(200, { "content-type": "application/json", "content-disposition": "attachment" });
    response.end("{}");
  });
  await new Promise((resolve) => outside.listen(0, "127.0.0.1", resolve));
  return {
    env: { KOVRA_TEST_SAVE_AS: target },
    target,
    hits,
    outside: `http://127.0.0.1:${outside.address().port}/export.json`,
    close: async () => {
      outside.closeAllConnections?.();
      await new Promise((resolve) => outside.close(resolve));
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

export default async function (app, services) {
  const { target, hits, outside } = services;
  await app.step("the interface is ready", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
  });

  await app.step("the workspace export is saved to the chosen file", async () => {
    await app.click(app.id("screens-menu"));
    await app.click(app.id("screens-menu-settings"));
    await app.click(app.id("workspace-save"));
    // The shell tells the page when the file is written.
    await app.waitFor(app.id("workspace-note"), { text: "Saved to chosen.json." });
    for (let i = 0; i < 100 && !existsSync(target); i++) await sleep(100);
    if (!existsSync(target)) fail("nothing was saved to the chosen file");
    // The engine writes the file under a temporary name and renames it.
    await sleep(300);
    const saved = JSON.parse(readFileSync(target, "utf8"));
    if (typeof saved !== "object" || saved === null || !("appVersion" in saved)) {
      fail(`the saved file is not the workspace export: ${JSON.stringify(saved).slice(0, 200)}`);
    }
    rmSync(target);
  });

  await app.step("a save that cannot be written says so", async () => {
    // A folder where the file should go: the engine cannot put the file there.
    mkdirSync(target);
    await app.click(app.id("workspace-save"));
    await app.waitFor(app.id("workspace-note"), { text: "could not be saved to chosen.json" });
    rmSync(target, { recursive: true, force: true });
  });

  await app.step("other downloads are refused", async () => {
    await app.execute(
      `for (const [i, href] of arguments[0].entries()) {
         const a = document.createElement("a");
         a.href = href;
         a.download = "taken.json";
         a.textContent = "download " + i;
         a.dataset.testid = "foreign-download-" + i;
         a.style.position = "fixed"; a.style.top = (200 + 30 * i) + "px"; a.style.left = "200px"; a.style.zIndex = "9999";
         document.body.append(a);
       }`,
      [outside, "kovra://app/index.html", "data:application/json,%7B%7D"],
    );
    for (let i = 0; i < 3; i++) await app.click(app.id(`foreign-download-${i}`));
    await sleep(1500);
    const where = await app.execute("return location.href;");
    if (!where.startsWith("kovra://app/")) fail(`a download link left the program's pages for ${where}`);
    if (existsSync(target)) fail(`a refused download was saved: ${readFileSync(target, "utf8").slice(0, 200)}`);
    if (hits.length) fail(`the outside address was requested: ${hits.join(", ")}`);
    // The program's own file reached the shell as a download and was cancelled there.
    await app.waitForLog(/refused a download that the interface did not make/, 3000);
  });
}
