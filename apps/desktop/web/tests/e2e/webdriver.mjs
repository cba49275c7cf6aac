// A small W3C WebDriver client over fetch, enough to drive the program's
// page through WebKitWebDriver.

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {}

export class WebDriver {
  constructor(baseUrl) {
    this.baseUrl = baseUrl;
    this.sessionId = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.baseUrl + path, {
      method,
      headers: body === undefined ? undefined : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new WebDriverError(`${method} ${path}: HTTP ${response.status}: ${text.slice(0, 400)}`);
    }
    const value = parsed?.value;
    if (!response.ok || (value && typeof value === "object" && "error" in value && value.error)) {
      throw new WebDriverError(`${method} ${path}: ${value?.error ?? response.status}: ${value?.message ?? text}`);
    }
    return value;
  }

  session(path) {
    if (!this.sessionId) throw new WebDriverError("no session");
    return `/session/${this.sessionId}${path}`;
  }

  async status() {
    return this.request("GET", "/status");
  }

  async newSession(capabilities) {
    const value = await this.request("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    this.sessionId = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.sessionId) return;
    try {
      await this.request("DELETE", this.session(""));
    } finally {
      this.sessionId = null;
    }
  }

  /** The first element matching `css` whose text content includes `text` (any, when empty), or null. */
  async findWithText(css, text) {
    const found = await this.execute(
      "return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])) ?? null;",
      [css, text ?? ""],
    );
    return found ? found[ELEMENT] : null;
  }

  /** The element's text content (what the page holds, whatever the layout). */
  async textContent(id) {
    return this.execute("return arguments[0].textContent;", [{ [ELEMENT]: id }]);
  }

  async findAll(css) {
    const found = await this.request("POST", this.session("/elements"), { using: "css selector", value: css });
    return found.map((e) => e[ELEMENT]);
  }

  async click(id) {
    return this.request("POST", this.session(`/element/${id}/click`), {});
  }

  async clear(id) {
    return this.request("POST", this.session(`/element/${id}/clear`), {});
  }

  async sendKeys(id, text) {
    return this.request("POST", this.session(`/element/${id}/value`), { text });
  }

  async text(id) {
    return this.request("GET", this.session(`/element/${id}/text`));
  }

  async attribute(id, name) {
    return this.request("GET", this.session(`/element/${id}/attribute/${encodeURIComponent(name)}`));
  }

  async execute(script, args = []) {
    return this.request("POST", this.session("/execute/sync"), { script, args });
  }

  async executeAsync(script, args = []) {
    return this.request("POST", this.session("/execute/async"), { script, args });
  }

  async screenshot() {
    // Let the page paint what it last changed before the snapshot is taken.
    await this.executeAsync("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()));").catch(() => {});
    return Buffer.from(await this.request("GET", this.session("/screenshot")), "base64");
  }

  async title() {
    return this.request("GET", this.session("/title"));
  }

  /** The handles of the browsing contexts (windows) the session can see. */
  async windowHandles() {
    return this.request("GET", this.session("/window/handles"));
  }

  /** Presses a key chord, for example ["\uE009", "k"] for Ctrl+K. */
  async chord(keys) {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    await this.request("POST", this.session("/actions"), {
      actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }],
    });
    await this.request("DELETE", this.session("/actions"));
  }
}

export const Keys = { CONTROL: "\uE009", ENTER: "\uE007", ESCAPE: "\uE00C", ARROW_DOWN: "\uE015", TAB: "\uE004" };
