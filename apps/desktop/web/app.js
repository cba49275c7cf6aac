"use strict";
// The start-up handshake with the native side, the event subscriptions and a
// plain view of the repository catalogue.

const PING_RETRY_DELAYS_MS = [100, 250, 500, 1000, 1500, 2000];
const SUBSCRIPTION_TIMEOUT_MS = 5000;
const EVENTS = [
  "operation-progress", "provisioning-progress", "repository-changed", "notification",
  "app-menu", "update-available", "update-progress", "update-cleared",
];

const bridge = window.__KOVRA__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function describe(failure) {
  if (failure && typeof failure === "object" && failure.summary) {
    return `${failure.summary} ${failure.whatHappened ?? ""}`.trim();
  }
  return String(failure);
}

function setStatus(text) {
  document.getElementById("status").textContent = text;
}

function showError(text) {
  document.getElementById("error-text").textContent = text;
  document.getElementById("error").hidden = false;
  setStatus("Start-up failed");
}

async function pingCore() {
  let lastFailure = null;
  for (let attempt = 0; attempt <= PING_RETRY_DELAYS_MS.length; attempt++) {
    try {
      await bridge.invoke("core_ping", {});
      return;
    } catch (failure) {
      lastFailure = failure;
      if (attempt < PING_RETRY_DELAYS_MS.length) await sleep(PING_RETRY_DELAYS_MS[attempt]);
    }
  }
  throw lastFailure;
}

function addEventLine(text) {
  const list = document.getElementById("events");
  const item = document.createElement("li");
  item.textContent = text;
  list.prepend(item);
  while (list.children.length > 50) list.lastChild.remove();
}

async function subscribe() {
  const subscriptions = EVENTS.map((name) =>
    bridge.listen(name, ({ payload }) => {
      if (name === "repository-changed") {
        loadCatalogue().catch(() => {});
      }
      if (name === "notification" && payload && payload.title) {
        addEventLine(`${payload.title}: ${payload.body ?? ""}`);
      } else if (name === "app-menu" && payload === "about") {
        addEventLine("Tarnwick desktop Git client");
      } else if (name === "update-available" && payload) {
        addEventLine(`Update ${payload.version} is available`);
      }
    }));
  const timeout = sleep(SUBSCRIPTION_TIMEOUT_MS).then(() => { throw "event subscriptions timed out"; });
  await Promise.race([Promise.all(subscriptions), timeout]);
}

async function loadCatalogue() {
  const note = document.getElementById("catalogue-note");
  const list = document.getElementById("catalogue-list");
  let repositories;
  try {
    repositories = await bridge.invoke("catalogue_list", {});
  } catch (failure) {
    note.textContent = `The repository list is not available: ${describe(failure)}`;
    return;
  }
  list.replaceChildren();
  note.textContent = repositories.length === 0 ? "No repositories yet." : "";
  for (const repository of repositories) {
    const item = document.createElement("li");
    const name = document.createElement("span");
    name.textContent = repository.displayName ?? repository.id;
    const path = document.createElement("span");
    path.className = "path";
    path.textContent = repository.pathAlias ?? "";
    item.append(name, path);
    list.append(item);
  }
}

async function start() {
  let failure = null;
  try {
    if (!bridge) throw "the command bridge is unavailable";
    await pingCore();
    await subscribe();
    await loadCatalogue();
    const version = await bridge.shell("app.version", {});
    document.title = `Tarnwick ${version}`;
    console.log(`kovra interface ready, version ${version}`);
    setStatus("Ready");
  } catch (error) {
    failure = error;
  }
  // Reported exactly once, also after a failed start, so that the window
  // shows the error instead of staying hidden behind the splash.
  try {
    if (bridge) await bridge.invoke("launch_ready", {});
  } catch (error) {
    failure = failure ?? error;
  }
  if (failure !== null) showError(describe(failure));
}

start();
