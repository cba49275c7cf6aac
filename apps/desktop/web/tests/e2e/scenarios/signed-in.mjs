// Signed in against loopback stand-ins for the cloud service and GitHub,
// with the session and the provider token kept in a private keyring: sign in
// with a device code, see the profile, connect GitHub with a token and list
// a pull request with its checks, preview and create a share, sign out and
// see the account gone. The program is given a proxy that refuses every
// request for a host other than this machine; the scenario ends by checking
// that nothing but the update check tried to reach it and that only known
// routes were asked for.
import { hostname } from "node:os";
import { join } from "node:path";
import { git, makeRepository, runFromPalette } from "../harness.mjs";
import { startStandIns } from "../standins.mjs";

export const secretService = true;
export const setup = startStandIns;

export default async function (app, services) {
  const { cloud, github } = services;
  const palette = (text, expect) => runFromPalette(app, text, expect);
  const check = (condition, what) => {
    if (!condition) throw new Error(what);
  };

  await app.step("signing in shows the device code while the service waits for approval", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await palette("Cloud account");
    // The computer is named as the shell names it, from its host name.
    const named = await app.text(app.id("cloud-device-name"));
    const device = /“(.+)”/.exec(named)?.[1];
    check(device && hostname().startsWith(device), `the screen names the computer "${named}"`);
    await app.click(app.id("cloud-sign-in"));
    await app.waitFor(app.id("device-user-code"), { text: "WDJB-MJHT" });
    const sent = JSON.parse(cloud.requests.find((r) => r.path === "/v1/device/code")?.body ?? "{}");
    check(sent.deviceName === device, `the sign-in named the computer "${sent.deviceName}", the screen "${device}"`);
  });

  await app.step("the approved sign-in shows the profile and the account status", async () => {
    await app.waitFor(app.id("cloud-profile"), { text: "Ada Lovelace", timeout: 20000 });
    await app.waitFor(app.id("cloud-profile"), { text: "ada@example.org" });
    await app.waitFor(app.id("cloud-status"), { text: "Online" });
    check(cloud.count("POST", "/v1/device/token") >= 2, "the sign-in was approved without polling");
  });

  await app.step("a GitHub token connects the account", async () => {
    await palette("Providers");
    await app.type(app.id("provider-token"), "ghp_e2eTokenForTheStandIn");
    await app.click(app.id("provider-connect-token"));
    await app.waitFor(app.id("provider-connection"), { text: "octo — GitHub, signed in with a token" });
    const asked = github.requests.find((r) => r.path === "/user");
    check(asked?.headers.authorization === "Bearer ghp_e2eTokenForTheStandIn", "the token was not sent to the stand-in");
  });

  const repo = join(app.work, "hello");
  makeRepository(repo);
  git(repo, "remote", "add", "origin", "https://github.com/octo/hello.git");

  await app.step("the linked repository lists its pull request with reviews and checks", async () => {
    await palette("Repositories");
    await app.click(app.id("catalogue-add"));
    await app.type(app.id("add-path"), repo);
    await app.click(app.id("add-submit"));
    await app.driver.click(await app.waitFor(app.id("catalogue-row"), { text: "hello" }));
    await app.click(app.id("details-open"));
    await app.waitFor(app.id("repo-tab"), { text: "hello" });
    await palette("Pull requests");
    await app.waitFor(app.id("provider-link-form"));
    await app.click(`${app.id("link-connection")} option`, { text: "octo" });
    await app.click(app.id("link-find"));
    await app.click(`${app.id("link-found")} option`, { text: "octo/hello" });
    await app.waitFor(app.id("link-chosen"), { text: "octo/hello" });
    await app.click(app.id("provider-link"));
    await app.waitFor(app.id("pull-request"), { text: "Teach the parser about tabs" });
    await app.waitFor(app.id("pr-checks"), { text: "1 passed, 1 failed" });
    await app.waitFor(app.id("pr-state"), { text: "Open" });
    await app.waitFor(app.id("pr-review"), { text: "Approved" });
  });

  await app.step("a share is previewed and created only after the preview is confirmed", async () => {
    await palette("Sharing");
    await app.waitFor(app.id("share-organization"), { text: "Acme" });
    await app.type(app.id("share-draft-name"), "Parser sources");
    await app.type(app.id("share-draft-slug"), "parser-sources");
    await app.click(`${app.id("share-draft-repositoryId")} option`, { text: "hello" });
    await app.type(app.id("share-draft-paths"), "README.md, docs/");
    await app.type(app.id("share-draft-recipients"), "grace@example.org");
    await app.click(app.id("share-create-preview"));
    await app.waitFor(app.id("share-preview"), { text: "Action: Create" });
    check(cloud.count("POST", "/v1/organizations/acme/shares") === 0, "the share was created before confirming");
  });

  await app.step("the confirmed preview creates the share", async () => {
    await app.click(app.id("share-preview-read"));
    await app.click(app.id("share-preview-apply"));
    await app.waitFor(app.id("share-done"), { text: "Pending" });
    const created = cloud.requests.filter((r) => r.method === "POST" && r.path === "/v1/organizations/acme/shares");
    check(created.length === 1, `expected one creation, saw ${created.length}`);
    const body = JSON.parse(created[0].body);
    check(body.mutationPreviewId === "pv-e2e", "the creation did not name its preview");
    const rules = body.rules.map((r) => `${r.kind} ${r.path}${r.isDir ? "/" : ""}`).sort();
    check(JSON.stringify(rules) === JSON.stringify(["include README.md", "include docs/"]), `unexpected rules ${JSON.stringify(body.rules)}`);
    check(created[0].headers.authorization === "Bearer session-token-e2e", "the creation did not carry the session");
  });

  await app.step("signing out says what it removes and leaves no account behind", async () => {
    await palette("Cloud account");
    await app.click(app.id("cloud-sign-out"));
    await app.waitFor(app.id("cloud-sign-out-dialog"));
    await app.click(app.id("cloud-sign-out-confirm"));
    await app.waitFor(app.id("cloud-signed-out"));
    await app.waitFor(app.id("cloud-sign-in"));
    await app.waitFor(app.id("cloud-status"), { text: "Signed out" });
    check(cloud.count("POST", "/v1/session/logout") === 1, "the session was not revoked at the service");
    const logout = cloud.requests.find((r) => r.path === "/v1/session/logout");
    check(logout.headers.authorization === "Bearer session-token-e2e", "the logout did not carry the stored session");
  });

  await app.step("the provider connection went with the account", async () => {
    await palette("Providers");
    await app.click(`${app.id("providers-screen")} button`, { text: "Refresh" });
    await app.waitFor(app.id("providers-screen"), { text: "Nothing here yet." });
    await app.waitGone(app.id("provider-connection"));
  });

  await app.step("no request left this machine", async () => {
    // The daily update check starts by itself a few seconds after launch; the
    // trap refused it like any other request for the outside world. Every
    // other stray is a fault.
    const strays = services.strays().filter((r) => r !== "elsewhere CONNECT downloads.kovra.dev:443");
    check(strays.length === 0, `requests outside the stand-ins' routes: ${strays.join("; ")}`);
  });
}
