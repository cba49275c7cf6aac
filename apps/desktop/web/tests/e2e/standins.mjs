// Loopback stand-ins for the cloud service and for GitHub's REST API, for
// the scenarios that sign in, connect and share. Each is a plain HTTP
// server on 127.0.0.1 with a port of its own; the program reaches them
// through KOVRA_TEST_CLOUD_ORIGIN and KOVRA_TEST_GITHUB_ORIGIN, which it
// only accepts for loopback origins. The answers have the shapes the
// components' own loopback tests serve. Every request is recorded, and a
// request for a route nobody registered is answered 404 and remembered, so
// a scenario can tell that nothing unexpected was asked.

import { createServer } from "node:http";

const isoIn = (seconds) => new Date(Date.now() + seconds * 1000).toISOString().replace(/\.\d{3}Z$/, "Z");

class StandIn {
  constructor(name) {
    this.name = name;
    this.routes = new Map();
    this.requests = [];
    this.unknown = [];
    this.server = createServer((req, res) => {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => {
        const url = new URL(req.url, "http://127.0.0.1");
        const body = Buffer.concat(chunks).toString("utf8");
        const seen = { method: req.method, path: url.pathname, query: url.search, headers: req.headers, body };
        this.requests.push(seen);
        const route = this.routes.get(`${req.method} ${url.pathname}`);
        let status = 404;
        let answer = { summary: "no such test route" };
        if (route) [status, answer] = route(seen);
        else this.unknown.push(`${req.method} ${url.pathname}`);
        const text = JSON.stringify(answer);
        res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
        res.end(text);
      });
    });
  }
  on(method, path, answer) {
    this.routes.set(`${method} ${path}`, typeof answer === "function" ? answer : () => [200, answer]);
  }
  listen() {
    return new Promise((resolve) => this.server.listen(0, "127.0.0.1", () => resolve()));
  }
  get origin() {
    return `http://127.0.0.1:${this.server.address().port}`;
  }
  count(method, path) {
    return this.requests.filter((r) => r.method === method && r.path === path).length;
  }
  close() {
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

/** The cloud service: device-code sign-in, the session, organisations and shares. */
function cloudStandIn() {
  const cloud = new StandIn("cloud");
  const user = { id: "u-e2e", email: "ada@example.org", displayName: "Ada Lovelace" };
  cloud.on("POST", "/v1/device/code", {
    deviceCode: "dc-e2e",
    verificationUri: "https://app.kovra.cloud/device/authorize#code=WDJB-MJHT",
    userCode: "WDJB-MJHT",
    expiresIn: 600,
    interval: 1,
  });
  // The first poll finds the code not yet approved; the next one approves it.
  let polls = 0;
  cloud.on("POST", "/v1/device/token", () => {
    polls += 1;
    if (polls === 1) return [200, { status: "pending" }];
    return [
      200,
      {
        status: "approved",
        user,
        sessionToken: "session-token-e2e",
        refreshToken: "refresh-token-e2e",
        expiresAt: isoIn(3600),
        refreshExpiresAt: isoIn(90000),
        deviceId: "dev-e2e",
      },
    ];
  });
  cloud.on("GET", "/v1/session", { user: { id: user.id }, deviceId: "dev-e2e" });
  cloud.on("POST", "/v1/session/logout", {});
  cloud.on("GET", "/v1/organizations", { organizations: [{ id: "acme", name: "Acme", slug: "acme", role: "owner" }] });
  cloud.on("GET", "/v1/received-shares", { receivedShares: [] });
  cloud.on("POST", "/v1/organizations/acme/shares/preview", (r) => [
    200,
    {
      preview: {
        id: "pv-e2e",
        orgId: "acme",
        action: "create",
        risk: "caution",
        requestDigest: "rd-e2e",
        impactDigest: "id-e2e",
        issuedAt: isoIn(0),
        expiresAt: isoIn(600),
        summary: `Share ${JSON.parse(r.body || "{}").name ?? ""} with Acme`,
      },
    },
  ]);
  cloud.on("POST", "/v1/organizations/acme/shares", () => [
    200,
    { id: "op-e2e", orgId: "acme", kind: "create", state: "pending", createdAt: isoIn(0), updatedAt: isoIn(0) },
  ]);
  return cloud;
}

/** GitHub: the token's user, one repository with one open pull request, its review and checks. */
function githubStandIn() {
  const github = new StandIn("github");
  github.on("GET", "/user", { login: "octo", id: 42, name: "Octo Cat" });
  github.on("GET", "/user/orgs", [{ login: "acme" }]);
  github.on("GET", "/repos/octo/hello", {
    id: 1001,
    full_name: "octo/hello",
    html_url: "https://github.com/octo/hello",
    private: false,
    permissions: { pull: true },
  });
  github.on("GET", "/user/repos", [
    { id: 1001, full_name: "octo/hello", html_url: "https://github.com/octo/hello", private: false, permissions: { pull: true } },
    { id: 1002, full_name: "octo/other", html_url: "https://github.com/octo/other", private: true, permissions: { pull: true } },
  ]);
  const pr = {
    number: 7,
    title: "Teach the parser about tabs",
    state: "open",
    head: { sha: "sha7", ref: "tabs" },
    base: { ref: "main" },
    user: { login: "dev" },
    html_url: "https://github.com/octo/hello/pull/7",
    updated_at: "2026-03-07T00:00:00Z",
  };
  github.on("GET", "/repos/octo/hello/pulls", [pr]);
  github.on("GET", "/repos/octo/hello/pulls/7", { ...pr, body: "Tabs were read as spaces." });
  github.on("GET", "/repos/octo/hello/pulls/7/reviews", [{ state: "APPROVED", user: { login: "rev" } }]);
  github.on("GET", "/repos/octo/hello/commits/sha7/check-runs", {
    check_runs: [
      { id: 5, name: "build", status: "completed", conclusion: "success" },
      { id: 6, name: "lint", status: "completed", conclusion: "failure" },
    ],
  });
  github.on("GET", "/repos/octo/hello/commits/sha7/status", { statuses: [] });
  github.on("GET", "/repos/octo/hello/pulls/7/comments", []);
  github.on("GET", "/repos/octo/hello/issues/7/comments", [
    { id: 2, body: "Looks right to me.", created_at: "2026-03-07T10:00:00Z", user: { login: "rev" } },
  ]);
  return github;
}

/**
 * A proxy that lets nothing through: the program is started with it as its
 * HTTP and HTTPS proxy for every host but loopback ones, so a request meant
 * for any other host lands here, is refused and is remembered.
 */
function trapProxy() {
  const trap = new StandIn("proxy");
  trap.server.on("connect", (req, socket) => {
    trap.unknown.push(`CONNECT ${req.url}`);
    socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
  });
  return trap;
}

/** Starts the stand-ins; `env` is what the program needs to reach them. */
export async function startStandIns() {
  const cloud = cloudStandIn();
  const github = githubStandIn();
  const proxy = trapProxy();
  await Promise.all([cloud.listen(), github.listen(), proxy.listen()]);
  const through = proxy.origin;
  return {
    cloud,
    github,
    proxy,
    env: {
      KOVRA_TEST_CLOUD_ORIGIN: cloud.origin,
      KOVRA_TEST_GITHUB_ORIGIN: github.origin,
      http_proxy: through,
      https_proxy: through,
      HTTPS_PROXY: through,
      all_proxy: through,
      ALL_PROXY: through,
      no_proxy: "127.0.0.1,::1,localhost",
      NO_PROXY: "127.0.0.1,::1,localhost",
    },
    /** Requests that went anywhere but a registered loopback route. */
    strays: () => [...cloud.unknown.map((r) => `cloud ${r}`), ...github.unknown.map((r) => `github ${r}`), ...proxy.unknown.map((r) => `elsewhere ${r}`)],
    close: () => Promise.all([cloud.close(), github.close(), proxy.close()]),
  };
}
