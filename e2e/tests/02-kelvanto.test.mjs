// The real program, end to end: started with a folder of pictures on its command line and driven
// through its own window. The steps build on each other and run in order; a step whose
// prerequisite failed is skipped with the reason.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, extname, join } from "node:path";
import { env, endProcess, isAlive, processesOf, runProgram } from "../lib/env.mjs";
import { MIME, decodePng, inspectImage, listFiles, meanBrightness } from "../lib/files.mjs";
import { Session, waitFor, waitForDriver } from "../lib/webdriver.mjs";
import { pressKeys, programWindow } from "../lib/x11.mjs";

const IDENTIFIER = "cn.marlowtek.kelvanto";
const PAGE_URL = "app://localhost/index.html";
const TEMPORARY_OUTPUT = /^\.kelvanto-.*\.tmp$/;

// How long the page may take to answer a click or a change: generous, as a loaded CI machine
// can be slow; a wait never lasts longer.
const UI_WAIT = 20_000;

// Texts of the interface (Chinese, as the program shows them).
const STATUS = { waiting: "等待", running: "处理中", done: "完成", cancelled: "已取消" };

const images = env.images;
const binary = env.binary;
const settingsPath = join(env.configHome, IDENTIFIER, "settings.json");
const passed = new Set();
const started = []; // program processes started through the driver
let session = null;
let outputDir = "";

function readSettings() {
  return JSON.parse(readFileSync(settingsPath, "utf8"));
}

/** A test that runs only when the steps it builds on passed. */
function step(name, needs, timeout, body) {
  test(name, { timeout }, async (t) => {
    const missing = needs.filter((need) => !passed.has(need));
    if (missing.length > 0) {
      t.skip(`needs the step(s) that failed: ${missing.join(", ")}`);
      return;
    }
    await body(t);
    passed.add(name);
  });
}

/** Starts the program through the driver with `args` on its command line; waits for its page. */
async function startProgram(args) {
  const driverPid = Number(process.env.KEL_E2E_WEBDRIVER_PID || 0);
  const running = processesOf(binary).map((p) => p.pid);
  assert.deepEqual(running, [], "no program is running yet: a new start would hand over to it");
  session = await Session.start(env.webdriver, { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } }, { timeout: 40_000 });
  for (const { pid, parent } of processesOf(binary)) {
    if (!driverPid || parent === driverPid) started.push(pid);
  }
  await session.setTimeouts({ script: 20_000, pageLoad: 30_000, implicit: 0 });
  await waitFor(
    () =>
      session.execute(
        `return document.readyState === "complete" && location.href === arguments[0] &&
                !!document.querySelector(".app .settings-panel");`,
        PAGE_URL,
      ),
    { timeout: 30_000, message: `the page ${PAGE_URL} to load and show the settings panel` },
  );
  await recordToasts();
}

/** Ends the session (which closes the window) and waits for the program to exit on its own. */
async function closeProgram() {
  if (!session) return [];
  const current = session;
  session = null;
  await current.delete();
  const stubborn = [];
  for (const pid of started.splice(0)) {
    if (!(await endProcess(pid, { timeout: 15_000 }))) stubborn.push(pid);
  }
  return stubborn;
}

/** Keeps every notice the page shows, so that a short-lived toast is not missed between polls. */
function recordToasts() {
  return session.execute(`
    if (window.__e2eToasts) return;
    window.__e2eToasts = [];
    const seen = new WeakSet();
    const record = () => document.querySelectorAll(".toast").forEach((toast) => {
      if (seen.has(toast)) return;
      seen.add(toast);
      window.__e2eToasts.push({ text: toast.textContent.trim(), error: toast.classList.contains("toast-error") });
    });
    new MutationObserver(record).observe(document.body, { childList: true, subtree: true, characterData: true });
    record();`);
}

/** How many notices the page has shown so far; pass it to waitForToast to skip those. */
async function toastCount() {
  return (await session.execute("return (window.__e2eToasts || []).length;")) || 0;
}

function waitForToast(pattern, since = 0, timeout = 15_000) {
  return waitFor(
    async () => (await session.execute("return window.__e2eToasts || [];")).slice(since).find((toast) => pattern.test(toast.text)),
    { timeout, message: `a notice matching ${pattern}`, detail: () => session.execute("return window.__e2eToasts;") },
  );
}

function rows() {
  return session.execute(`
    return [...document.querySelectorAll(".file-row")].map((row) => {
      const cells = row.querySelectorAll("[role=cell]");
      const img = row.querySelector(".thumb img");
      return {
        name: row.querySelector(".file-name")?.textContent.trim() ?? "",
        dims: row.querySelector(".c-dims")?.textContent.trim() ?? "",
        input: cells[5]?.textContent.trim() ?? "",
        output: cells[6]?.textContent.trim() ?? "",
        saving: row.querySelector(".saving-text")?.textContent.trim() ?? null,
        status: row.querySelector(".c-status")?.textContent.trim() ?? "",
        thumb: img ? { data: img.src.startsWith("data:image/"), loaded: img.complete && img.naturalWidth > 0 } : null,
      };
    });`);
}

/** One short line per row, for failure messages. */
async function rowSummary() {
  return (await rows()).map((row) => `${row.name} ${row.status} ${row.thumb ? (row.thumb.loaded ? "thumb" : "thumb-loading") : "no-thumb"}`);
}

function progressText() {
  return session.execute(`return document.querySelector("[data-testid=progress-text]")?.textContent.trim() ?? "";`);
}

async function click(selector) {
  const element = await session.waitForElement(selector, { timeout: UI_WAIT });
  await element.click();
}

async function clickByText(selector, text) {
  await waitFor(() => session.findByText(selector, text, { exact: true }), { timeout: UI_WAIT, message: `${selector} "${text}"` });
  await (await session.findByText(selector, text, { exact: true })).click();
}

async function chooseOption(label, value) {
  await click(`select[aria-label="${label}"] option[value="${value}"]`);
  await waitFor(() => session.execute(`return document.querySelector('select[aria-label="${label}"]').value === arguments[0];`, value), {
    timeout: UI_WAIT,
    message: `${label} to be ${value}`,
  });
}

/** Opens the preferences dialog, runs `inside`, and closes it with its button. */
async function inPreferences(inside) {
  await clickByText(".panel-links .link-btn", "设置");
  await session.waitForElement(".dialog-bar .btn-primary", { timeout: UI_WAIT });
  await inside();
  await clickByText(".dialog-bar .btn-primary", "完成");
  await waitFor(async () => (await session.findAll(".dialog-bar .btn-primary")).length === 0, { timeout: UI_WAIT, message: "the preferences dialog to close" });
}

async function setTheme(label, mode) {
  await inPreferences(() => clickByText('[aria-label="显示模式"] button', label));
  await waitFor(() => session.execute("return document.documentElement.getAttribute('data-theme') === arguments[0];", mode), {
    timeout: UI_WAIT,
    message: `the page to turn ${mode}`,
  });
}

async function setWindowSize(width, height) {
  await session.setWindowRect({ width, height });
  const rect = await waitFor(
    async () => {
      const now = await session.windowRect();
      return now.width === width && now.height === height ? now : null;
    },
    { timeout: UI_WAIT, message: `the window to measure ${width} x ${height}` },
  );
  // Let the page lay itself out at the new width before anything looks at it.
  await waitFor(() => session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"), {
    timeout: UI_WAIT,
    message: "two animation frames",
  });
  return rect;
}

/**
 * Saves a screenshot of the window's page as `name`.png. The driver hands back what the window
 * shows, which can be part-way through a repaint or a closing animation: the shot is taken
 * until two in a row are the same and its brightness fits the theme (`dimmed`: under a
 * dialog's backdrop).
 */
async function screenshot(name, mode, { dimmed = false } = {}) {
  let previous = null;
  let brightness = null;
  const png = await waitFor(
    async () => {
      const shot = await session.screenshot();
      const steady = previous !== null && shot.equals(previous);
      previous = shot;
      if (!steady) return null;
      brightness = meanBrightness(decodePng(shot));
      return (mode === "dark" ? brightness < 100 : brightness > (dimmed ? 100 : 150)) ? shot : null;
    },
    { timeout: UI_WAIT, interval: 200, message: `a steady ${mode} screenshot for ${name}`, detail: () => `mean brightness ${brightness}` },
  );
  mkdirSync(env.screenshots, { recursive: true });
  const path = join(env.screenshots, `${name}.png`);
  writeFileSync(path, png);
  const info = inspectImage(png);
  return { path, width: info.width, height: info.height };
}

/** Decodes the file with the web view's own image decoders. */
function decodeInPage(bytes, format) {
  return session.executeAsync(
    `const [url, done] = arguments;
     const img = new Image();
     img.onload = () => done({ ok: true, width: img.naturalWidth, height: img.naturalHeight });
     img.onerror = () => done({ ok: false });
     img.src = url;`,
    `data:${MIME[format]};base64,${bytes.toString("base64")}`,
  );
}

/**
 * Where an <img> really draws its picture: its box, with object-fit and a centred position
 * applied to the picture's own size.
 */
const PICTURE_BOX = `
  function pictureBox(img) {
    const box = img.getBoundingClientRect();
    const fit = getComputedStyle(img).objectFit;
    let width = box.width;
    let height = box.height;
    const scale = Math.min(box.width / img.naturalWidth, box.height / img.naturalHeight);
    if (fit === "contain" || (fit === "scale-down" && scale < 1)) {
      width = img.naturalWidth * scale;
      height = img.naturalHeight * scale;
    } else if (fit === "none" || fit === "scale-down") {
      width = img.naturalWidth;
      height = img.naturalHeight;
    }
    const left = box.left + (box.width - width) / 2;
    const top = box.top + (box.height - height) / 2;
    return { left, top, right: left + width, bottom: top + height, width, height };
  }
  function contentBox(element) {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const side = (name) => parseFloat(style[name]) || 0;
    const left = box.left + side("borderLeftWidth") + side("paddingLeft");
    const top = box.top + side("borderTopWidth") + side("paddingTop");
    const right = box.right - side("borderRightWidth") - side("paddingRight");
    const bottom = box.bottom - side("borderBottomWidth") - side("paddingBottom");
    return { left, top, right, bottom, width: right - left, height: bottom - top };
  }`;

// The compare dialog's panes, each once its picture has loaded.
function waitForBothPanes() {
  return waitFor(
    () => session.execute(`return [...document.querySelectorAll(".pane-canvas img")].filter((img) => img.complete && img.naturalWidth > 0).length === 2;`),
    { timeout: UI_WAIT, message: "both panes of the compare dialog to show their picture" },
  );
}

async function closeCompareDialog() {
  await click(".compare-head .dialog-close");
  await waitFor(async () => (await session.findAll(".dialog.compare")).length === 0, { timeout: UI_WAIT, message: "the compare dialog to close" });
}

/**
 * For each picture the page shows inside `frameSelector` (its <img> child): whether the whole
 * picture lies inside the frame's content box, scaled down to fit it (or at its own size when it
 * is smaller). Returns one line per picture that does not.
 */
async function picturesNotFitting(frameSelector) {
  return session.execute(
    `${PICTURE_BOX}
     const problems = [];
     const frames = [...document.querySelectorAll(arguments[0])].filter((frame) => frame.querySelector("img"));
     for (const frame of frames) {
       const img = frame.querySelector("img");
       const owner = frame.closest(".file-row")?.querySelector(".file-name")?.textContent.trim() || frame.dataset.testid || frame.className;
       const area = contentBox(frame);
       const picture = pictureBox(img);
       const shown = (r) => Math.round(r.left) + "," + Math.round(r.top) + " " + Math.round(r.width) + "x" + Math.round(r.height);
       if (picture.left < area.left - 0.5 || picture.top < area.top - 0.5 || picture.right > area.right + 0.5 || picture.bottom > area.bottom + 0.5) {
         problems.push(owner + ": the picture " + shown(picture) + " runs out of its frame " + shown(area));
       }
       const larger = img.naturalWidth > area.width + 0.5 || img.naturalHeight > area.height + 0.5;
       const fills = Math.abs(picture.width - area.width) < 1 || Math.abs(picture.height - area.height) < 1;
       if (larger && !fills) problems.push(owner + ": the picture " + shown(picture) + " is not scaled to fit " + shown(area));
     }
     return { count: frames.length, problems };`,
    frameSelector,
  );
}

/**
 * Checks every row of the file table at the current width: each cell lies inside the row and
 * lines up with its head cell, and what a cell draws (text, pill, gauge, buttons) stays inside
 * it, whole. The file name and its folder line are cut with an ellipsis on purpose.
 */
function rowLayoutProblems() {
  return session.execute(`
    const slack = 0.5;
    const problems = [];
    const round = (r) => Math.round(r.left) + ".." + Math.round(r.right);
    const head = [...document.querySelectorAll(".file-head > [role=columnheader]")];
    for (const row of document.querySelectorAll(".file-row")) {
      const name = row.querySelector(".file-name")?.textContent.trim() ?? "?";
      const style = getComputedStyle(row);
      const rowBox = row.getBoundingClientRect();
      const inner = { left: rowBox.left + parseFloat(style.paddingLeft), right: rowBox.right - parseFloat(style.paddingRight) };
      [...row.querySelectorAll(":scope > [role=cell]")].forEach((cell, i) => {
        const where = name + ", column " + (i + 1);
        const box = cell.getBoundingClientRect();
        if (box.left < inner.left - slack || box.right > inner.right + slack) problems.push(where + ": the cell " + round(box) + " leaves the row " + round(inner));
        const title = head[i]?.getBoundingClientRect();
        if (!title || Math.abs(title.left - box.left) > slack || Math.abs(title.right - box.right) > slack) {
          problems.push(where + ": the cell " + round(box) + " is not under its head " + (title ? round(title) : "(none)"));
        }
        let drawn;
        if (cell.classList.contains("c-name")) {
          drawn = [...cell.children].map((child) => child.getBoundingClientRect());
        } else {
          const range = document.createRange();
          range.selectNodeContents(cell);
          drawn = [...range.getClientRects()];
          for (const element of [cell, ...cell.querySelectorAll("*")]) {
            if (getComputedStyle(element).overflowX !== "visible" && element.scrollWidth > element.clientWidth) {
              problems.push(where + ": " + JSON.stringify(element.textContent.trim()) + " is cut (" + element.scrollWidth + " px wide in " + element.clientWidth + ")");
            }
          }
        }
        for (const part of drawn.filter((r) => r.width > 0)) {
          if (part.left < box.left - slack || part.right > box.right + slack || part.top < box.top - slack || part.bottom > box.bottom + slack) {
            problems.push(where + ": " + JSON.stringify(cell.textContent.trim()) + " draws at " + round(part) + " outside its cell " + round(box));
            break;
          }
        }
      });
    }
    return { width: innerWidth, rows: document.querySelectorAll(".file-row").length, problems };`);
}

/**
 * What the window shows at the current size and zoom that is cut or out of reach: an element
 * that reaches past the viewport's sides, a box whose content is wider than the box (a sideways
 * scroll, or text cut off) unless it is cut with an ellipsis on purpose (file names and their
 * folders, paths), and a label, button, pill, head or figure whose text breaks onto a second
 * line. The list must show at least one whole row.
 */
function zoomLayoutProblems() {
  return session.execute(`
    const slack = 1;
    const problems = [];
    const describe = (element) => {
      const text = element.textContent.trim().split(/\\s+/).join(" ");
      const classes = (element.getAttribute("class") || "").trim().split(/\\s+/).filter(Boolean);
      return element.tagName.toLowerCase() + classes.map((name) => "." + name).join("") + (text ? " " + JSON.stringify(text.slice(0, 24)) : "");
    };
    const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
    // Text cut with an ellipsis on purpose, and the list's card round its own scrolling body.
    const cutOnPurpose = ".file-name, .file-sub, .folder-path, .ellipsis, .ellipsis-start";
    const labels = "button, .btn, .chip, .pill, .caps-label, [role=columnheader], .figure, .list-count, .toggle-label, .field-label, .group-title, .panel-title, .panel-foot, .brand, .privacy-pill, .progress-text, .file-name, .saving-text, .c-size, .number-suffix, select";
    for (const element of document.querySelectorAll(".app, .app *")) {
      if (!shown(element)) continue;
      const box = element.getBoundingClientRect();
      if (box.width > 0 && (box.left < -slack || box.right > innerWidth + slack)) {
        problems.push(describe(element) + " reaches " + Math.round(box.left) + ".." + Math.round(box.right) + " outside the viewport 0.." + innerWidth);
      }
      const style = getComputedStyle(element);
      if (element.scrollWidth > element.clientWidth + slack && style.overflowX !== "visible" && !element.matches(cutOnPurpose)) {
        problems.push(describe(element) + " is cut: " + element.scrollWidth + " px of content in " + element.clientWidth);
      }
      if (element.scrollHeight > element.clientHeight + slack && ["hidden", "clip"].includes(style.overflowY) && !element.matches(cutOnPurpose)) {
        problems.push(describe(element) + " is cut: " + element.scrollHeight + " px of content in " + element.clientHeight + " high");
      }
    }
    const walker = document.createTreeWalker(document.querySelector(".app"), NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const owner = node.parentElement;
      if (!node.textContent.trim() || !owner.closest(labels) || !shown(owner)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (lines.size > 1) problems.push(describe(owner) + " breaks onto " + lines.size + " lines");
    }
    const body = document.querySelector(".file-body");
    const row = document.querySelector(".file-row");
    if (body && row && body.clientHeight < row.offsetHeight) problems.push("the list shows no whole row: " + body.clientHeight + " px for rows of " + row.offsetHeight);
    return { width: innerWidth, height: innerHeight, problems };`);
}

/** Asks for a window smaller than any the program allows: the size it keeps to is its smallest. */
async function shrinkToSmallest() {
  await session.setWindowRect({ width: 800, height: 500 });
  return waitFor(
    async () => {
      const now = await session.windowRect();
      return now.width < 1320 ? now : null;
    },
    { timeout: UI_WAIT, message: "the window to shrink to its smallest" },
  );
}

/**
 * Zooms in with Ctrl+= `presses` times and waits for the page, `unzoomed` CSS px wide at zoom 1,
 * to be laid out at `zoom`.
 */
async function zoomIn(main, presses, unzoomed, zoom) {
  for (let i = 0; i < presses; i++) pressKeys(main.id, "ctrl+equal");
  await waitFor(async () => Math.abs((await session.execute("return innerWidth;")) - unzoomed / zoom) <= 1, {
    timeout: UI_WAIT,
    message: `the page zoomed to ${zoom.toFixed(2)}`,
  });
  await session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
}

const stem = (path) => basename(path, extname(path));
const expectedDims = (entry) => `${entry.width}×${entry.height}`;

describe("Kelvanto end to end", { timeout: 280_000 }, () => {
  before(async () => {
    await waitForDriver(env.webdriver);
    // No update request leaves the machine during the run.
    mkdirSync(join(env.configHome, IDENTIFIER), { recursive: true });
    writeFileSync(settingsPath, JSON.stringify({ preferences: { checkUpdateOnLaunch: false } }));
  });

  after(async () => {
    if (session) await session.delete().catch(() => {});
    session = null;
    for (const pid of started.splice(0)) {
      if (isAlive(pid)) await endProcess(pid, { timeout: 5_000 });
    }
  });

  step("the page loads from the embedded files", [], 60_000, async () => {
    await startProgram([images.photosDir]);
    assert.equal(await session.url(), PAGE_URL);
    const page = await session.execute(`
      return {
        scripts: [...document.scripts].map((s) => s.src),
        styles: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href),
        resources: performance.getEntriesByType("resource").map((r) => r.name),
        styled: getComputedStyle(document.querySelector(".app")).display === "grid",
      };`);
    assert.ok(page.scripts.length > 0 && page.styles.length > 0, `the page has its script and style sheet: ${JSON.stringify(page)}`);
    for (const url of [...page.scripts, ...page.styles, ...page.resources.filter((r) => !r.startsWith("data:"))]) {
      assert.match(url, /^app:\/\/localhost\//, `every file comes from the program: ${url}`);
    }
    assert.ok(page.styled, "the style sheet applies");

    // A file of the program loads, an unknown path is not found, and inline script does not run.
    const probe = await session.executeAsync(`
      const [styleSheet, done] = arguments;
      const load = (href) => new Promise((resolve) => {
        const link = document.createElement("link");
        link.rel = "stylesheet";
        link.onload = () => { link.remove(); resolve(true); };
        link.onerror = () => { link.remove(); resolve(false); };
        link.href = href;
        document.head.appendChild(link);
      });
      window.__e2eInline = false;
      const inline = document.createElement("script");
      inline.textContent = "window.__e2eInline = true;";
      document.head.appendChild(inline);
      Promise.all([load(styleSheet), load("app://localhost/assets/no-such-file.css")])
        .then(([known, missing]) => done({ known, missing, inline: window.__e2eInline }));`, page.styles[0]);
    assert.equal(probe.known, true, "a file of the program loads");
    assert.equal(probe.missing, false, "an unknown path of the app scheme is not served");
    assert.equal(probe.inline, false, "the content-security policy keeps inline script from running");
  });

  step("a command answers through the bridge", ["the page loads from the embedded files"], 30_000, async () => {
    const reply = await session.executeAsync(`
      const done = arguments[0];
      const handler = window.webkit.messageHandlers.kelvanto;
      Promise.allSettled([
        handler.postMessage({ cmd: "app_info", args: {} }),
        handler.postMessage({ cmd: "no_such_command", args: {} }),
      ]).then(([info, unknown]) => done({
        info: info.status === "fulfilled" ? info.value : "rejected: " + info.reason,
        unknown: unknown.status === "rejected" ? String(unknown.reason?.message ?? unknown.reason) : "answered",
      }));`);
    assert.equal(typeof reply.info, "string", `the reply is JSON text: ${JSON.stringify(reply.info)}`);
    const info = JSON.parse(reply.info);
    assert.equal(info.platform, "linux");
    assert.match(info.version, /^\d+\.\d+\.\d+$/);
    assert.ok(info.cpus >= 1);
    assert.ok(info.pictures.startsWith(env.home), `the pictures folder is inside the test's home: ${info.pictures}`);
    assert.match(reply.unknown, /not found/, "an unknown command is refused");
  });

  step("the folder's pictures appear as rows with thumbnails", ["the page loads from the embedded files"], 60_000, async () => {
    const list = await waitFor(
      async () => {
        const now = await rows();
        return now.length === images.photos.length && now.every((row) => row.thumb?.data && row.thumb.loaded) ? now : null;
      },
      { timeout: 30_000, message: `${images.photos.length} rows with loaded thumbnails`, detail: rowSummary },
    );
    const byName = new Map(list.map((row) => [row.name, row]));
    for (const entry of images.photos) {
      const row = byName.get(entry.name);
      assert.ok(row, `a row for ${entry.name}; rows: ${[...byName.keys()].join(", ")}`);
      assert.equal(row.dims, expectedDims(entry), `${entry.name} shows its size`);
      assert.equal(row.status, STATUS.waiting);
      assert.equal(row.output, "—");
    }
    assert.ok(!byName.has("notes.txt"), "a file that is not a picture is left out");
    assert.equal(await session.execute(`return document.querySelector(".list-count .num")?.textContent.trim();`), String(images.photos.length));
  });

  step("format and quality change in the panel and are saved", ["the folder's pictures appear as rows with thumbnails"], 30_000, async () => {
    await chooseOption("输出格式", "webp");
    await clickByText(".presets .chip span", "轻量");
    await waitFor(async () => (await session.execute(`return document.querySelector(".quality-badge")?.textContent.trim();`)) === "68", {
      timeout: UI_WAIT,
      message: "the quality to read 68",
    });
    assert.equal(await session.execute(`return document.querySelector('input[type=range][aria-label="质量"]').value;`), "68");
    outputDir = await session.execute(`return document.querySelector(".folder-btn .folder-path bdi")?.textContent.trim() ?? "";`);
    assert.ok(outputDir.startsWith(env.home), `the output folder is inside the test's home: ${outputDir}`);
    // Saved shortly after the last change.
    await waitFor(
      () => {
        const saved = readSettings();
        return saved.options?.outputFormat === "webp" && saved.options?.quality === 68;
      },
      { timeout: UI_WAIT, message: `settings.json to hold outputFormat webp and quality 68 (${settingsPath})` },
    );
    const saved = readSettings();
    assert.equal(saved.preferences?.checkUpdateOnLaunch, false, "the stored preferences were kept");
    assert.equal(saved.window, undefined, "the window's first showing is no move or resize: no bounds are stored");
  });

  step("the job turns every row done and writes decodable files", ["format and quality change in the panel and are saved"], 90_000, async () => {
    const notices = await toastCount();
    await clickByText(".summary-actions .btn-primary", "开始压缩");
    const list = await waitFor(
      async () => {
        const now = await rows();
        return now.length === images.photos.length && now.every((row) => row.status === STATUS.done) ? now : null;
      },
      { timeout: 60_000, message: `all ${images.photos.length} rows to read "${STATUS.done}"`, detail: rowSummary },
    );
    for (const row of list) {
      assert.notEqual(row.output, "—", `${row.name} shows its output size`);
      assert.match(row.saving ?? "", /^−\d+%$/, `${row.name} shows a saving`);
    }
    const toast = await waitForToast(/^完成 \d+ 张/, notices);
    assert.match(toast.text, new RegExp(`^完成 ${images.photos.length} 张，共 `), `the notice tells the count and the saving: ${toast.text}`);
    assert.equal(toast.error, false);
    assert.equal(await progressText(), STATUS.done);

    const outputs = listFiles(outputDir);
    assert.ok(!outputs.some((path) => TEMPORARY_OUTPUT.test(basename(path))), `no temporary files are left: ${outputs.join(", ")}`);
    for (const entry of images.photos) {
      const matches = outputs.filter((path) => basename(path) === `${stem(entry.path)}_min.webp`);
      assert.equal(matches.length, 1, `one output for ${entry.name} in ${outputDir}: ${outputs.map((p) => basename(p)).join(", ")}`);
      const bytes = readFileSync(matches[0]);
      const info = inspectImage(bytes);
      assert.equal(info.format, "webp", `${matches[0]} is WebP`);
      assert.ok(info.complete, `${matches[0]} is whole: ${info.reason}`);
      assert.deepEqual([info.width, info.height], [entry.width, entry.height], `${matches[0]} keeps the size`);
      assert.ok(bytes.length < entry.size, `${matches[0]} is smaller than its source`);
      const decoded = await decodeInPage(bytes, "webp");
      assert.deepEqual(decoded, { ok: true, width: entry.width, height: entry.height }, `${matches[0]} decodes`);
    }
  });

  step("screenshots at 1320 x 860 and at a narrow width, light and dark", ["the job turns every row done and writes decodable files"], 60_000, async () => {
    const shots = [];
    await setWindowSize(1320, 860);
    // This one is the README's picture: the job's notice would hide part of the list toolbar.
    await waitFor(async () => !(await session.execute(`return !!document.querySelector(".toast");`)), { timeout: UI_WAIT, message: "the notice to go" });
    shots.push(await screenshot("main-1320x860-light", "light"));
    await setTheme("深色", "dark");
    shots.push(await screenshot("main-1320x860-dark", "dark"));
    await setWindowSize(1040, 860);
    shots.push(await screenshot("main-1040x860-dark", "dark"));
    await setTheme("浅色", "light");
    shots.push(await screenshot("main-1040x860-light", "light"));
    await setWindowSize(1320, 860);
    for (const shot of shots) assert.ok(shot.width >= 1000 && shot.height >= 600, `${shot.path} is ${shot.width} x ${shot.height}`);
    const [wide, , narrow] = shots;
    assert.ok(narrow.width < wide.width, `the narrow shot is narrower (${narrow.width} < ${wide.width})`);
    await waitFor(() => readSettings().theme === "light", { timeout: UI_WAIT, message: "settings.json to hold the theme" });
  });

  step("a second start hands its paths to the running window", ["the folder's pictures appear as rows with thumbnails"], 60_000, async () => {
    const handles = await session.windowHandles();
    const listed = (await rows()).length;
    const notices = await toastCount();
    // Relative paths: the second start's working folder goes along with them. One picture is
    // listed already and is not added twice.
    const relative = (path) => path.slice(images.root.length + 1);
    const args = [...images.more.map((entry) => relative(entry.path)), relative(images.photos[0].path)];
    const second = await runProgram(binary, args, { cwd: images.root, timeout: 20_000 });
    assert.equal(second.code, 0, `the second start ends with status 0 (stderr: ${second.stderr.slice(-400)})`);
    const list = await waitFor(
      async () => {
        const now = await rows();
        return now.length === listed + images.more.length && now.every((row) => row.thumb?.loaded) ? now : null;
      },
      { timeout: 20_000, message: `${images.more.length} more rows with thumbnails`, detail: rowSummary },
    );
    for (const entry of images.more) assert.ok(list.some((row) => row.name === entry.name), `a row for ${entry.name}`);
    const toast = await waitForToast(/^已加入 /, notices);
    assert.equal(toast.text, `已加入 ${images.more.length} 张，1 张已在列表中`);
    assert.deepEqual(await session.windowHandles(), handles, "still the same one window");
    assert.deepEqual(processesOf(binary).map((p) => p.pid).sort(), [...started].sort(), "the second process has ended; only the first runs");
  });

  step("cancelling mid-job leaves no partial file", ["a second start hands its paths to the running window", "the job turns every row done and writes decodable files"], 150_000, async () => {
    const added = await runProgram(binary, [images.largeDir], { timeout: 20_000 });
    assert.equal(added.code, 0, `the start with the large pictures ends with status 0 (stderr: ${added.stderr.slice(-400)})`);
    await waitFor(async () => (await rows()).filter((row) => row.name.startsWith("big-")).length === images.large.length, {
      timeout: 30_000,
      message: `${images.large.length} large rows`,
      detail: rowSummary,
    });
    const total = (await rows()).length;
    // Two at a time and big pictures: the job is surely still running when it is cancelled.
    await inPreferences(() => clickByText('[aria-label="同时处理张数"] button', "2 张"));
    await chooseOption("输出格式", "jpeg");
    const notices = await toastCount();
    await clickByText(".summary-actions .btn-primary", "重新压缩");

    // The cancel button is pressed in the same turn of the page that sees a large picture in
    // hand: a round trip of the driver can take longer than the rest of this job while the page
    // repaints it, and the button turns back into "重新压缩" when the job ends.
    const locked = await waitFor(
      () =>
        session.execute(`
          const running = [...document.querySelectorAll(".file-row")].some(
            (row) => row.querySelector(".file-name")?.textContent.trim().startsWith("big-") && row.querySelector(".c-status")?.textContent.trim() === arguments[0],
          );
          const cancel = [...document.querySelectorAll(".summary-actions .btn-danger")].find((button) => button.textContent.trim() === "取消");
          if (!running || !cancel) return null;
          const locked = document.querySelector('select[aria-label="输出格式"]').disabled;
          cancel.click();
          return { locked };`, STATUS.running),
      { timeout: 90_000, interval: 20, message: `a large picture to be "${STATUS.running}"`, detail: rowSummary },
    );
    assert.equal(locked.locked, true, "the panel is locked while the job runs");
    await waitFor(async () => (await progressText()).startsWith("已取消"), { timeout: 90_000, message: 'the progress line to read "已取消"' });
    const toast = await waitForToast(/^已取消/, notices);
    assert.equal(toast.text, "已取消，已完成的结果均已保存");

    const list = await rows();
    assert.equal(list.length, total);
    const large = list.filter((row) => row.name.startsWith("big-"));
    const cancelled = large.filter((row) => row.status === STATUS.cancelled);
    assert.ok(cancelled.length > 0, `some large pictures were cancelled (statuses: ${large.map((r) => r.status).join(", ")})`);
    assert.equal(await session.execute(`return document.querySelector('select[aria-label="输出格式"]').disabled;`), false, "the panel is free again");

    // "已取消" follows the job's end, which waits for every worker: the files still in hand have
    // been written or abandoned by now, so the folder is final.
    const outputs = listFiles(outputDir);
    const leftovers = outputs.filter((path) => TEMPORARY_OUTPUT.test(basename(path)));
    assert.deepEqual(leftovers, [], "no temporary files are left");
    const jpegs = outputs.filter((path) => /\.jpe?g$/.test(path));
    for (const path of jpegs) {
      const info = inspectImage(readFileSync(path));
      assert.equal(info.format, "jpeg", `${path} is JPEG`);
      assert.ok(info.complete, `${path} is whole: ${info.reason}`);
    }
    for (const entry of images.large) {
      const row = large.find((r) => r.name === entry.name);
      const written = jpegs.filter((path) => stem(path) === `${stem(entry.path)}_min`);
      if (row.status === STATUS.done) {
        assert.equal(written.length, 1, `${entry.name} is done and has its output`);
        const info = inspectImage(readFileSync(written[0]));
        assert.deepEqual([info.width, info.height], [entry.width, entry.height], `${written[0]} keeps the size`);
      } else {
        assert.equal(written.length, 0, `${entry.name} is "${row.status}" and has no output: ${written.join(", ")}`);
      }
    }
  });

  step("the window's size is restored on the next start", ["the page loads from the embedded files"], 90_000, async () => {
    const size = { width: 1180, height: 780 };
    await setWindowSize(size.width, size.height);
    const stubborn = await closeProgram();
    assert.deepEqual(stubborn, [], "the program exits when its window closes");
    const saved = readSettings();
    assert.equal(saved.window?.width, size.width, `settings.json holds the width: ${JSON.stringify(saved.window)}`);
    assert.equal(saved.window?.height, size.height, `settings.json holds the height: ${JSON.stringify(saved.window)}`);

    await startProgram([]);
    const rect = await session.windowRect();
    assert.deepEqual({ width: rect.width, height: rect.height }, size, "the window opens at its last size");
    if (passed.has("cancelling mid-job leaves no partial file")) {
      // The panel shows the defaults until the stored settings have been read.
      await waitFor(() => session.execute(`return document.querySelector('select[aria-label="输出格式"]').value === "jpeg";`), {
        timeout: UI_WAIT,
        message: "the panel to open with the stored options (format jpeg)",
      });
    }
    assert.equal((await rows()).length, 0, "a start without paths shows an empty list");
  });

  step("odd pictures run through a resizing job", ["the window's size is restored on the next start"], 120_000, async () => {
    // Tall enough for every row to come into view and load its thumbnail.
    await setWindowSize(1320, 1100);
    const notices = await toastCount();
    const added = await runProgram(binary, [images.layoutDir, images.photosDir], { timeout: 20_000 });
    assert.equal(added.code, 0, `the start with the layout pictures ends with status 0 (stderr: ${added.stderr.slice(-400)})`);
    await waitForToast(/^已加入 /, notices);
    const listed = images.layout.length + images.photos.length;
    const readable = listed - images.layout.filter((entry) => entry.width === 0).length;
    await waitFor(
      async () => {
        const now = await rows();
        return now.length === listed && now.filter((row) => row.thumb?.loaded).length === readable;
      },
      { timeout: 30_000, message: `${listed} rows, ${readable} with thumbnails`, detail: rowSummary },
    );
    await clickByText(".toggle", "调整图片尺寸");
    await chooseOption("尺寸模式", "longest");
    await chooseOption("输出格式", "jpeg");
    await clickByText(".summary-actions .btn-primary", "开始压缩");
    const list = await waitFor(
      async () => {
        const now = await rows();
        return now.filter((row) => row.status === STATUS.done).length === readable ? now : null;
      },
      { timeout: 90_000, message: `the ${readable} readable pictures to be done`, detail: rowSummary },
    );
    const dims = Object.fromEntries(list.map((row) => [row.name, row.dims]));
    assert.equal(dims["wide-4000x3000.png"], "4000×3000 → 1920×1440");
    assert.equal(dims["portrait-900x1200.png"], "900×1200");
    assert.equal(list.find((row) => row.name === "broken.png")?.status, "无法读取");
  });

  step("a portrait thumbnail shows whole, scaled to its cell", ["odd pictures run through a resizing job"], 30_000, async () => {
    for (const width of [1320, 1040]) {
      await setWindowSize(width, 860);
      const { count, problems } = await picturesNotFitting(".file-row .thumb");
      assert.ok(count >= 1, `the rows show their thumbnails at ${width} px`);
      assert.deepEqual(problems, [], `thumbnails at ${width} px`);
    }
  });

  step("nothing in a row overlaps at any width from 1040 px", ["odd pictures run through a resizing job"], 60_000, async () => {
    const report = [];
    await setWindowSize(1320, 860);
    // With the photos too, the list is long enough to scroll: its scrollbar takes room from the rows.
    assert.ok(await session.execute(`const body = document.querySelector(".file-body"); return body.scrollHeight > body.clientHeight;`), "the list scrolls");
    for (const width of [1040, 1100, 1160, 1220, 1221, 1280, 1320, 1440, 1680, 1920]) {
      await setWindowSize(width, 860);
      const seen = await rowLayoutProblems();
      assert.equal(seen.width, width, "the page is as wide as the window");
      assert.equal(seen.rows, images.layout.length + images.photos.length);
      report.push(...seen.problems.map((problem) => `${width} px: ${problem}`));
    }
    await setWindowSize(1040, 860);
    await screenshot("list-1040x860-light", "light");
    assert.deepEqual(report.slice(0, 30), [], `${report.length} problems, the first 30 shown`);
  });

  step("zoomed in up to 2x on 1920 x 1080 and 1.5x on the smallest window, nothing is cut or off-screen", ["odd pictures run through a resizing job"], 120_000, async (t) => {
    const main = await waitFor(() => programWindow("墨简"), { timeout: UI_WAIT, message: "the window 墨简 on the display" });
    const smallest = await shrinkToSmallest();
    const report = [];
    try {
      for (const [width, height, largest] of [
        [1920, 1080, 2],
        [smallest.width, smallest.height, 1.5],
      ]) {
        await setWindowSize(width, height);
        pressKeys(main.id, "ctrl+0");
        const unzoomed = await waitFor(() => session.execute("return innerWidth === arguments[0] && innerWidth;", width), { timeout: UI_WAIT, message: "zoom 1" });
        // Every zoom the menu reaches up to the largest: one step is a factor of 1.1.
        for (let steps = 1; 1.1 ** steps <= largest + 1e-9; steps++) {
          const zoom = 1.1 ** steps;
          await zoomIn(main, 1, unzoomed, zoom);
          const seen = await zoomLayoutProblems();
          const where = `${width} x ${height} at ${zoom.toFixed(2)}x (${seen.width} x ${seen.height} CSS px)`;
          t.diagnostic(`${where}: ${seen.problems.length} problems`);
          report.push(...seen.problems.map((problem) => `${where}: ${problem}`));
          if (1.1 ** (steps + 1) > largest + 1e-9) await screenshot(`zoom-${width}x${height}-${zoom.toFixed(2)}x-light`, "light");
        }
      }
    } finally {
      pressKeys(main.id, "ctrl+0");
      await setWindowSize(1320, 860);
    }
    assert.deepEqual(report.slice(0, 30), [], `${report.length} problems, the first 30 shown`);
  });

  step("the compare dialog fits a portrait picture in both panes", ["odd pictures run through a resizing job"], 60_000, async () => {
    for (const [width, height] of [
      [1320, 860],
      [1040, 700],
    ]) {
      await setWindowSize(width, height);
      const row = await session.findByText(".file-row", "portrait-900x1200.png");
      await (await row.find('button[aria-label="预览对比"]')).click();
      try {
        await waitForBothPanes();
        const { count, problems } = await picturesNotFitting(".pane-canvas");
        assert.equal(count, 2);
        assert.deepEqual(problems, [], `the compare dialog at ${width} x ${height}`);
        if (width === 1320) await screenshot("compare-portrait-1320x860-light", "light", { dimmed: true });
      } finally {
        await closeCompareDialog();
      }
    }
  });

  step("the compare dialog says 载入中… on each side until its picture comes", ["odd pictures run through a resizing job"], 60_000, async () => {
    await setWindowSize(1320, 860);
    // Every text a pane's placeholder shows, from the dialog's first frame on.
    await session.execute(`
      window.__e2ePlaceholders = { "original-canvas": [], "output-canvas": [] };
      const record = () => document.querySelectorAll(".pane-canvas").forEach((canvas) => {
        const seen = window.__e2ePlaceholders[canvas.dataset.testid];
        const text = canvas.querySelector(".pane-placeholder")?.textContent ?? "(picture)";
        if (seen && seen[seen.length - 1] !== text) seen.push(text);
      });
      window.__e2ePlaceholderWatch = new MutationObserver(record);
      window.__e2ePlaceholderWatch.observe(document.body, { childList: true, subtree: true, characterData: true });`);
    // The largest picture: its result is previewed from a 1920 x 1440 JPEG.
    const row = await session.findByText(".file-row", "wide-4000x3000.png");
    await (await row.find('button[aria-label="预览对比"]')).click();
    try {
      await waitForBothPanes();
      const seen = await session.execute("window.__e2ePlaceholderWatch.disconnect(); return window.__e2ePlaceholders;");
      assert.deepEqual(seen, { "original-canvas": ["载入中…", "(picture)"], "output-canvas": ["载入中…", "(picture)"] });
    } finally {
      await closeCompareDialog();
    }
  });

  step("a notice takes no click meant for the list toolbar", ["odd pictures run through a resizing job"], 60_000, async () => {
    await setWindowSize(1320, 860);
    await session.execute(`
      window.__e2eClicks = [];
      window.__e2eCatch = (event) => {
        if (!event.target.closest(".list-actions")) return;
        window.__e2eClicks.push(event.target.closest("button")?.textContent.trim() ?? event.target.className);
        // Only noted: the list must not change, nor a native dialog open.
        event.stopPropagation();
        event.preventDefault();
      };
      window.addEventListener("click", window.__e2eCatch, true);`);
    const covered = [];
    try {
      for (const label of ["图片", "文件夹", "清空"]) {
        const notices = await toastCount();
        await clickByText(".settings-panel .link-btn", "恢复默认");
        await waitForToast(/^已恢复默认设置$/, notices);
        const button = await session.findByText(".list-actions .btn", label, { exact: true });
        const under = await session.execute(
          `const toast = document.querySelector(".toast")?.getBoundingClientRect();
           const box = arguments[0].getBoundingClientRect();
           return !!toast && toast.left < box.right && box.left < toast.right && toast.top < box.bottom && box.top < toast.bottom;`,
          button,
        );
        if (!under) continue;
        covered.push(label);
        await session.execute("window.__e2eClicks = [];");
        await button.click();
        assert.deepEqual(await session.execute("return window.__e2eClicks;"), [label], `a click on ${label} under the notice reaches ${label}`);
      }
      assert.ok(await session.execute(`return !!document.querySelector(".toast");`), "the notice still shows");
      assert.notDeepEqual(covered, [], "the notice lies over the toolbar");
    } finally {
      await session.execute(`window.removeEventListener("click", window.__e2eCatch, true);`);
    }
  });

  step("typing in a settings field repaints only the panel", ["the window's size is restored on the next start"], 60_000, async (t) => {
    await setWindowSize(1320, 860);
    const contained = await session.execute(`
      return Object.fromEntries([".settings-panel", ".file-table", ".summary-bar"].map((selector) => {
        const element = document.querySelector(selector);
        return [selector, element ? getComputedStyle(element).contain : "missing"];
      }));`);
    // Each keystroke: from the key to the frame after the one that draws it, which waits for that
    // frame's paint. Under software rendering a repaint of the whole page shows here.
    const input = await session.find('input[aria-label="文件名后缀"]');
    await session.execute(`arguments[0].scrollIntoView({ block: "nearest" });`, input);
    await input.click();
    await session.execute(`
      window.__e2eFrames = [];
      document.addEventListener("keydown", () => {
        const start = performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => window.__e2eFrames.push(performance.now() - start)));
      }, true);`);
    const keystrokes = 12;
    for (let i = 0; i < keystrokes; i++) {
      await input.sendKeys(i % 2 === 0 ? "x" : "\uE003"); // a letter, then Backspace
      await waitFor(() => session.execute("return window.__e2eFrames.length > arguments[0];", i), { timeout: UI_WAIT, message: `keystroke ${i + 1} to be painted` });
    }
    const times = (await session.execute("return window.__e2eFrames;")).sort((a, b) => a - b);
    const median = Math.round(times[Math.floor(times.length / 2)]);
    t.diagnostic(`keystroke to paint: median ${median} ms over ${keystrokes} keystrokes (${times.map(Math.round).join(", ")})`);
    writeFileSync(join(env.screenshots, "keystroke-to-paint.txt"), `median ${median} ms over ${keystrokes} keystrokes: ${times.map(Math.round).join(" ")}\n`);
    for (const [selector, value] of Object.entries(contained)) {
      assert.ok(value === "strict" || ["size", "layout", "paint"].every((kind) => value.includes(kind)), `${selector} contains its layout and paint (contain: ${value})`);
    }
  });

  step("the empty list at 1.5x on the smallest window is whole", ["zoomed in up to 2x on 1920 x 1080 and 1.5x on the smallest window, nothing is cut or off-screen"], 60_000, async (t) => {
    const main = programWindow("墨简");
    const smallest = await shrinkToSmallest();
    try {
      await clickByText(".list-actions .btn", "清空");
      const confirm = await waitFor(() => programWindow("清空列表"), { timeout: UI_WAIT, message: "the confirmation 清空列表" });
      pressKeys(confirm.id, "Return");
      await session.waitForElement(".empty-state", { timeout: UI_WAIT });
      pressKeys(main.id, "ctrl+0");
      // The largest zoom up to 1.5 that the menu reaches.
      await zoomIn(main, 4, smallest.width, 1.1 ** 4);
      const seen = await zoomLayoutProblems();
      t.diagnostic(`${smallest.width} x ${smallest.height} at 1.46x (${seen.width} x ${seen.height} CSS px): ${seen.problems.length} problems`);
      await screenshot(`zoom-empty-${smallest.width}x${smallest.height}-1.46x-light`, "light");
      assert.deepEqual(seen.problems, []);
    } finally {
      pressKeys(main.id, "ctrl+0");
      await setWindowSize(1320, 860);
    }
  });
});
