// The page's security policy as the engine enforces it in the real program:
// code that slips into the page (an inline handler, an inline script, eval,
// a frame, a worker) is refused and reported, and the page can neither
// navigate away from the program's own pages nor open windows.
import { createServer } from "node:http";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function fail(message) {
  throw new Error(message);
}

const REQUIRED = ["script-src 'self'", "frame-src 'none'", "child-src 'none'", "worker-src 'none'", "object-src 'none'"];

export default async function (app) {
  // A server standing in for any outside address: nothing may reach it.
  const hits = [];
  const outside = createServer((request, response) => {
    hits.push(request.url);
    response.writeHead(200, { "content-type": "text/html" });
    response.end("<h1>outside</h1>");
  });
  await new Promise((resolve) => outside.listen(0, "127.0.0.1", resolve));
  const outsideUrl = (path) => `http://127.0.0.1:${outside.address().port}/${path}`;
  const stillHome = async (what) => {
    await sleep(800);
    const where = await app.execute("return location.href;");
    if (!where.startsWith("kovra://app/")) fail(`${what} left the program's pages for ${where}`);
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    const windows = await app.driver.windowHandles();
    if (windows.length !== 1) fail(`${what} left ${windows.length} windows`);
  };

  try {
    await app.step("the interface is ready", async () => {
      await app.waitFor('[data-testid="app"][data-phase="ready"]');
    });

    await app.step("the page is served with the policy", async () => {
      const policy = await app.driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         fetch("/index.html").then((r) => done(r.headers.get("content-security-policy")), (e) => done(String(e)));`,
      );
      for (const directive of REQUIRED) {
        if (!policy?.split(";").some((d) => d.trim() === directive)) fail(`the policy lacks ${directive}: ${policy}`);
      }
    });

    await app.step("injected code is refused and reported", async () => {
      const outcome = await app.driver.executeAsync(
        `const done = arguments[arguments.length - 1];
         const reported = [];
         document.addEventListener("securitypolicyviolation", (e) =>
           reported.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI, sample: e.sample }));
         const ran = [];
         window.__ran = ran;
         const button = document.createElement("button");
         button.setAttribute("onclick", "window.__ran.push('handler')");
         document.body.append(button);
         button.click();
         button.remove();
         const script = document.createElement("script");
         script.textContent = "window.__ran.push('inline script')";
         document.body.append(script);
         script.remove();
         let evalRefused = false;
         try { eval("window.__ran.push('eval')"); } catch (e) { evalRefused = true; }
         let workerRefused = false;
         try { new Worker("/assets/none.js"); } catch (e) { workerRefused = true; }
         const frame = document.createElement("iframe");
         frame.src = "kovra://app/404.html";
         document.body.append(frame);
         setTimeout(() => {
           let framed = null;
           try { framed = frame.contentDocument?.body?.textContent ?? null; } catch (e) { framed = null; }
           frame.remove();
           done({ ran, reported, evalRefused, workerRefused, framed });
         }, 1000);`,
      );
      if (outcome.ran.length) fail(`injected code ran: ${outcome.ran.join(", ")}`);
      if (!outcome.evalRefused) fail("eval was not refused");
      if (outcome.framed && outcome.framed.includes("Page not found")) fail("a frame loaded a page");
      const directives = outcome.reported.map((r) => r.directive);
      for (const [what, pattern] of [
        ["the inline handler", /^script-src/],
        ["the frame", /^(frame-src|child-src)$/],
      ]) {
        if (!directives.some((d) => pattern.test(d))) fail(`${what} was not reported: ${JSON.stringify(outcome.reported)}`);
      }
      const scriptReports = directives.filter((d) => /^script-src/.test(d)).length;
      if (scriptReports < 3) fail(`the handler, the inline script and eval were not all reported: ${JSON.stringify(outcome.reported)}`);
      if (!outcome.workerRefused && !directives.some((d) => /^(worker-src|child-src)$/.test(d))) {
        fail(`the worker was neither refused nor reported: ${JSON.stringify(outcome.reported)}`);
      }
    });

    await app.step("the page cannot navigate away from the program's pages", async () => {
      for (const target of [outsideUrl("navigated"), "file:///etc/hostname", "data:text/html,<h1>data</h1>"]) {
        await app.execute("location.href = arguments[0];", target);
        await stillHome(`navigating to ${target}`);
      }
      // A link the user follows goes nowhere either.
      await app.execute(
        `const a = document.createElement("a"); a.href = arguments[0]; a.textContent = "outside link";
         a.dataset.testid = "outside-link"; a.style.position = "fixed"; a.style.top = "200px"; a.style.left = "200px";
         a.style.zIndex = "9999"; document.body.append(a);`,
        outsideUrl("followed"),
      );
      await app.click(app.id("outside-link"));
      await stillHome("following a link");
    });

    await app.step("the page cannot open windows", async () => {
      const opened = await app.execute("return window.open(arguments[0]) === null;", outsideUrl("opened"));
      if (!opened) fail("window.open returned a window");
      await stillHome("window.open");
      await app.execute(
        `const a = document.querySelector('[data-testid="outside-link"]'); a.target = "_blank"; a.href = arguments[0];`,
        outsideUrl("new-window"),
      );
      await app.click(app.id("outside-link"));
      await stillHome("a link to a new window");
      if (hits.length) fail(`outside addresses were requested: ${hits.join(", ")}`);
    });
  } finally {
    outside.closeAllConnections?.();
    outside.close();
  }
}
