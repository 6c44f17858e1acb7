// A small W3C WebDriver client over node's built-in fetch. Every request and every wait has a
// time limit, so a stuck driver or page fails the test instead of hanging it.

export const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

const DEFAULT_REQUEST_MS = 30_000;

export class WebDriverError extends Error {
  constructor(command, status, error, message) {
    super(`${command}: ${error || `HTTP ${status}`}${message ? ` — ${message}` : ""}`);
    this.name = "WebDriverError";
    this.status = status;
    this.error = error;
  }
}

export class TimeoutError extends Error {
  constructor(message) {
    super(message);
    this.name = "TimeoutError";
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function describe(value) {
  if (value instanceof Error) return value.message;
  try {
    const text = JSON.stringify(value);
    return text && text.length > 1200 ? `${text.slice(0, 1200)}…` : text;
  } catch {
    return String(value);
  }
}

/**
 * Calls `probe` until it returns a truthy value, which is returned. A probe that throws counts as
 * not yet; after `timeout` ms the wait fails with `message` and the last value or error seen, or
 * what `detail()` tells when it is given.
 */
export async function waitFor(probe, { timeout = 10_000, interval = 100, message = "condition", detail } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      let seen = describe(last);
      if (detail) {
        try {
          seen = describe(await detail());
        } catch (error) {
          seen = `${seen}; no detail: ${describe(error)}`;
        }
      }
      throw new TimeoutError(`timed out after ${timeout} ms waiting for ${message} (last: ${seen})`);
    }
    await sleep(interval);
  }
}

/** The HTTP side: one JSON request with a time limit. */
async function request(base, method, path, body, timeout = DEFAULT_REQUEST_MS) {
  const command = `${method} ${path}`;
  let response;
  try {
    response = await fetch(`${base}${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
  } catch (error) {
    const reason = error?.name === "TimeoutError" ? `no answer within ${timeout} ms` : error?.cause?.message || error?.message;
    throw new WebDriverError(command, 0, "request failed", reason);
  }
  const text = await response.text();
  let json;
  try {
    json = text ? JSON.parse(text) : {};
  } catch {
    throw new WebDriverError(command, response.status, "invalid reply", text.slice(0, 200));
  }
  const value = json?.value;
  if (!response.ok || (value && typeof value === "object" && typeof value.error === "string")) {
    throw new WebDriverError(command, response.status, value?.error, value?.message);
  }
  return value;
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  toJSON() {
    return { [ELEMENT_KEY]: this.id };
  }
  #path(suffix) {
    return `/element/${encodeURIComponent(this.id)}${suffix}`;
  }
  click() {
    return this.session.command("POST", this.#path("/click"), {});
  }
  clear() {
    return this.session.command("POST", this.#path("/clear"), {});
  }
  sendKeys(text) {
    return this.session.command("POST", this.#path("/value"), { text: String(text) });
  }
  text() {
    return this.session.command("GET", this.#path("/text"));
  }
  attribute(name) {
    return this.session.command("GET", this.#path(`/attribute/${encodeURIComponent(name)}`));
  }
  property(name) {
    return this.session.command("GET", this.#path(`/property/${encodeURIComponent(name)}`));
  }
  enabled() {
    return this.session.command("GET", this.#path("/enabled"));
  }
  displayed() {
    return this.session.command("GET", this.#path("/displayed"));
  }
  rect() {
    return this.session.command("GET", this.#path("/rect"));
  }
  find(selector) {
    return this.session.elementFrom(this.session.command("POST", this.#path("/element"), { using: "css selector", value: selector }));
  }
  async screenshot() {
    await this.session.repaintAWhile();
    return Buffer.from(await this.session.command("GET", this.#path("/screenshot")), "base64");
  }
}

/** Element references inside a script's result become Elements. */
function revive(session, value) {
  if (Array.isArray(value)) return value.map((item) => revive(session, item));
  if (value && typeof value === "object") {
    if (typeof value[ELEMENT_KEY] === "string" && Object.keys(value).length === 1) return new Element(session, value[ELEMENT_KEY]);
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, revive(session, item)]));
  }
  return value;
}

export class Session {
  constructor(base, id, capabilities, requestTimeout) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
    this.requestTimeout = requestTimeout;
    this.closed = false;
  }

  /**
   * Opens a session. `capabilities` goes under alwaysMatch as given.
   * `timeout` bounds the start (the browser has to launch and connect).
   */
  static async start(base, capabilities, { timeout = 60_000, requestTimeout = DEFAULT_REQUEST_MS } = {}) {
    const value = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } }, timeout);
    if (!value?.sessionId) throw new WebDriverError("POST /session", 200, "no session id", describe(value));
    return new Session(base, value.sessionId, value.capabilities, requestTimeout);
  }

  command(method, path, body, timeout = this.requestTimeout) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeout);
  }

  async elementFrom(pending) {
    const value = await pending;
    if (!value || typeof value[ELEMENT_KEY] !== "string") throw new WebDriverError("find element", 200, "no element reference", describe(value));
    return new Element(this, value[ELEMENT_KEY]);
  }

  async delete({ timeout = 20_000 } = {}) {
    if (this.closed) return;
    this.closed = true;
    await request(this.base, "DELETE", `/session/${this.id}`, undefined, timeout);
  }

  setTimeouts(timeouts) {
    return this.command("POST", "/timeouts", timeouts);
  }
  navigate(url) {
    return this.command("POST", "/url", { url });
  }
  url() {
    return this.command("GET", "/url");
  }
  title() {
    return this.command("GET", "/title");
  }
  windowHandles() {
    return this.command("GET", "/window/handles");
  }
  windowRect() {
    return this.command("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.command("POST", "/window/rect", rect);
  }
  async screenshot() {
    await this.repaintAWhile();
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }
  /**
   * A page painted without compositing (no graphics processor) answers a screenshot with its
   * next paint only, and a still page never paints: for a second, every frame repaints the
   * page's root with a change nobody sees.
   */
  repaintAWhile() {
    return this.execute(`
      const root = document.documentElement;
      const until = performance.now() + 1000;
      const repaint = () => {
        root.style.outline = root.style.outline ? "" : "1px solid transparent";
        if (performance.now() < until) requestAnimationFrame(repaint);
        else root.style.outline = "";
      };
      requestAnimationFrame(repaint);`);
  }

  async execute(script, ...args) {
    return revive(this, await this.command("POST", "/execute/sync", { script, args }));
  }
  /** The script's last argument is the callback that ends it. */
  async executeAsync(script, ...args) {
    return revive(this, await this.command("POST", "/execute/async", { script, args }));
  }

  find(selector) {
    return this.elementFrom(this.command("POST", "/element", { using: "css selector", value: selector }));
  }
  async findAll(selector) {
    const list = await this.command("POST", "/elements", { using: "css selector", value: selector });
    return list.map((value) => new Element(this, value[ELEMENT_KEY]));
  }
  /** The first element matching `selector` whose text contains `text` (trimmed, exact when `exact`). */
  async findByText(selector, text, { exact = false } = {}) {
    const found = await this.execute(
      `const [selector, text, exact] = arguments;
       return [...document.querySelectorAll(selector)].find((node) => {
         const own = node.textContent.trim();
         return exact ? own === text : own.includes(text);
       }) || null;`,
      selector,
      text,
      exact,
    );
    if (!found) throw new WebDriverError("find by text", 404, "no such element", `${selector} with text ${JSON.stringify(text)}`);
    return found;
  }

  /** Waits until `selector` matches a displayed element and returns it. */
  waitForElement(selector, options = {}) {
    return waitFor(
      async () => {
        const [element] = await this.findAll(selector);
        return element && (await element.displayed()) ? element : null;
      },
      { message: `element ${selector}`, ...options },
    );
  }
}

/** Waits for the driver's /status to report it ready. */
export function waitForDriver(base, { timeout = 15_000 } = {}) {
  return waitFor(async () => (await request(base, "GET", "/status", undefined, 2_000))?.ready === true, {
    timeout,
    interval: 200,
    message: `WebDriver at ${base} to be ready`,
  });
}
