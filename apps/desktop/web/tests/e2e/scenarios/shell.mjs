// The shell around the interface, in the real program: what an unknown
// asset path is answered with, and that an answer for a call of a page load
// that has since been replaced never reaches the new page (which numbers its
// calls from 1 again). That a right click opens no menu is checked with real
// X input by the program's smoke tests.

import { createServer } from "node:http";
import { join } from "node:path";
import { git, makeRepository } from "../harness.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

/**
 * A git server that is slow on purpose: each path waits its own time before
 * answering 404, so a remote check of it is a call that takes that long.
 */
async function slowServer(delays) {
  const hits = [];
  const answered = [];
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://localhost").pathname.split("/")[1];
    hits.push(path);
    setTimeout(() => {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not here\n");
      answered.push(path);
    }, delays[path] ?? 0);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, hits, answered, url: (path) => `http://127.0.0.1:${server.address().port}/${path}` };
}

export default async function (app) {
  await app.step("the interface is ready", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
  });

  await app.step("an unknown asset path is answered with the not-found page and status 404", async () => {
    const answers = await app.driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       Promise.all(["/no/such/asset.js", "/404.html"].map((path) => fetch(path).then(async (r) =>
         ({ status: r.status, type: r.headers.get("content-type"), body: await r.text() }))))
         .then(done, (error) => done(String(error)));`,
    );
    expect(Array.isArray(answers), `fetching failed: ${answers}`);
    const [unknown, page] = answers;
    expect(unknown.status === 404, `unknown asset answered with status ${unknown.status}`);
    expect(page.status === 200, `the not-found page itself answered with status ${page.status}`);
    expect(unknown.body === page.body && unknown.body.includes("Page not found"), "the answer is not the not-found page");
    expect(/^text\/html/.test(unknown.type ?? ""), `the answer's type is ${unknown.type}`);
  });

  await app.step("an answer for a call of the previous page load is not given to the new page", async () => {
    // The old page's call ends after 2 s, the new page's after 5 s; both are
    // the second call of their page, so both carry the same number.
    const slow = await slowServer({ old: 2000, new: 5000 });
    try {
      const repository = makeRepository(join(app.work, "slow-remotes"));
      git(repository, "remote", "add", "old", slow.url("old"));
      git(repository, "remote", "add", "new", slow.url("new"));

      // The not-found page carries the command bridge but no interface that
      // makes calls of its own, so the call numbers are the test's alone.
      const openPage = async (name) => {
        await app.execute(`location.href = "kovra://app/${name}";`);
        await app.waitUntil(`the page ${name}`, async () =>
          app.execute(
            `return location.href.endsWith(arguments[0]) && document.readyState === "complete" && !window.__loadMark;`,
            name,
          ),
        );
        await app.execute("window.__loadMark = true;");
      };
      const call = (cmd, args, key) =>
        app.execute(
          `window.__KOVRA__.invoke(arguments[0], arguments[1]).then(
             (value) => { window[arguments[2]] = { ok: true, value, at: Date.now() }; },
             (error) => { window[arguments[2]] = { ok: false, error, at: Date.now() }; });
           return Date.now();`,
          cmd,
          args,
          key,
        );
      const settled = (key, ms) => app.waitUntil(`the call ${key} to settle`, () => app.execute(`return window[arguments[0]] ?? null;`, key), ms);

      await openPage("first-load");
      await call("catalogue_add", { path: repository }, "__added");
      const added = await settled("__added");
      expect(added.ok, `adding the repository failed: ${JSON.stringify(added.error)}`);
      const repoId = added.value.id;
      await call("repository_test_remote", { repoId, remote: "old" }, "__old");
      await app.waitUntil("the old page's call to reach the server", async () => slow.hits.includes("old"));

      // Reloaded with its call in flight.
      await app.execute("location.reload();");
      await app.waitUntil("the page to load again", async () =>
        app.execute(`return document.readyState === "complete" && !window.__loadMark && !!window.__KOVRA__;`),
      );
      await app.execute("window.__loadMark = true;");
      await call("catalogue_list", {}, "__listed");
      expect((await settled("__listed")).ok, "listing the catalogue failed");
      const started = await call("repository_test_remote", { repoId, remote: "new" }, "__new");
      await app.waitUntil("the old call to end", async () => slow.answered.includes("old"), 10000);
      await sleep(1000);
      const early = await app.execute("return window.__new ?? null;");
      expect(early === null, `the new page's call was settled by the old page's answer: ${JSON.stringify(early)}`);
      const answer = await settled("__new", 15000);
      const text = JSON.stringify(answer.ok ? answer.value : answer.error);
      expect(!answer.ok || answer.value.remote === "new", `the new page's call got an answer for another call: ${text}`);
      expect(answer.at - started >= 4000, `the new page's call was settled after ${answer.at - started} ms: ${text}`);
    } finally {
      slow.server.closeAllConnections?.();
      slow.server.close();
    }
  });
}
