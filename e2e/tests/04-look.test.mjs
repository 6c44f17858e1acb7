// What the window draws around the files, on the real window: the fonts its stylesheet names,
// the column heads over their columns, what Select All and a drag select, what a number field
// shows once it is left, the focus rings, and what stays over a dialog.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { env, endProcess, isAlive, processesOf } from "../lib/env.mjs";
import { Session, waitFor, waitForDriver } from "../lib/webdriver.mjs";
import { movePointer, pressKeys, programWindow, shownTooltips, watchPixels } from "../lib/x11.mjs";

const IDENTIFIER = "cn.marlowtek.kelvanto";
const UI_WAIT = 20_000;
const CONTROL = "\uE009";
const TAB = "\uE004";
const binary = env.binary;
const settingsPath = join(env.configHome, IDENTIFIER, "settings.json");
const ours = []; // program processes these tests started
let session = null;

async function setWindowSize(width, height) {
  await session.setWindowRect({ width, height });
  await waitFor(
    async () => {
      const now = await session.windowRect();
      return now.width === width && now.height === height;
    },
    { timeout: UI_WAIT, message: `the window to measure ${width} x ${height}` },
  );
  await waitFor(() => session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"), {
    timeout: UI_WAIT,
    message: "two animation frames",
  });
}

async function saveScreenshot(name) {
  mkdirSync(env.screenshots, { recursive: true });
  writeFileSync(join(env.screenshots, `${name}.png`), await session.screenshot());
}

/** Ctrl + `key` through the driver's keyboard, to whatever has the focus. */
function pressControl(key) {
  return session.command("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: CONTROL },
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
          { type: "keyUp", value: CONTROL },
        ],
      },
    ],
  });
}

/** A press on `element` 2 px from its left edge, dragged `distance` px to the right. */
async function dragAcross(element, distance) {
  const box = await element.rect();
  const y = Math.round(box.y + box.height / 2);
  const x = Math.round(box.x + 2);
  await session.command("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", x, y, origin: "viewport" },
          { type: "pointerDown", button: 0 },
          { type: "pointerMove", x: x + distance, y, origin: "viewport", duration: 200 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
}

const selectedText = () => session.execute("return window.getSelection().toString();");

/**
 * For every head cell with a title, at the current width: how it is aligned, where its text
 * sits, and, in each row, the box of its column's cell and where that cell's content sits.
 */
function columnHeads() {
  return session.execute(`
    const drawn = (node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      const parts = [...range.getClientRects()].filter((r) => r.width > 0);
      return parts.length ? { left: Math.min(...parts.map((r) => r.left)), right: Math.max(...parts.map((r) => r.right)) } : null;
    };
    const rows = [...document.querySelectorAll(".file-row")];
    return [...document.querySelectorAll(".file-head > [role=columnheader]")].flatMap((head, i) => {
      const title = head.textContent.trim();
      if (!title) return [];
      const style = getComputedStyle(head);
      return [{
        title,
        fontSize: parseFloat(style.fontSize),
        align: style.textAlign === "right" || style.textAlign === "center" ? style.textAlign : "left",
        text: drawn(head),
        cells: rows.map((row) => {
          const cell = row.querySelectorAll(":scope > [role=cell]")[i];
          const box = cell.getBoundingClientRect();
          return { box: { left: box.left, right: box.right }, content: drawn(cell) };
        }),
      }];
    });`);
}

const middle = (span) => (span.left + span.right) / 2;

/**
 * A head aligned left or right shares that edge with its column's content in every row; a centred
 * one sits in the middle of its column, over its content. Neighbouring heads stay apart by at least
 * one and a half characters, so two heads never read as one phrase.
 */
function headProblems(heads, width) {
  const problems = [];
  for (const head of heads) {
    const where = `${width} px: ${head.title}`;
    if (head.cells.length === 0) problems.push(`${where} has no cells under it`);
    for (const { box, content } of head.cells) {
      if (!content) continue;
      const off =
        head.align === "center"
          ? Math.abs(middle(head.text) - middle(box))
          : Math.abs(content[head.align] - head.text[head.align]);
      if (off > 0.5) problems.push(`${where} (${head.align}) is ${off.toFixed(1)} px off its column`);
      if (head.align === "center" && (middle(head.text) < content.left || middle(head.text) > content.right)) {
        problems.push(`${where} is not over its column's content ${content.left.toFixed(1)}..${content.right.toFixed(1)}`);
      }
    }
  }
  for (let i = 1; i < heads.length; i++) {
    const gap = heads[i].text.left - heads[i - 1].text.right;
    const least = 1.5 * heads[i].fontSize;
    if (gap < least) problems.push(`${width} px: ${heads[i - 1].title} and ${heads[i].title} are ${gap.toFixed(1)} px apart (at least ${least} px)`);
  }
  return [...new Set(problems)];
}

/** How far the page lies below the window's top: the menu bar's height. */
const pageTop = () => session.execute("return outerHeight - innerHeight;");

/** A short name of a page element for messages, as the page's function `describe`. */
const DESCRIBE = `
  const describe = (element) => {
    const classes = (element.getAttribute("class") || "").trim().split(/\\s+/).filter(Boolean);
    const label = element.getAttribute("aria-label") || element.textContent.trim().slice(0, 16);
    return element.tagName.toLowerCase() + classes.map((name) => "." + name).join("") + (label ? " " + JSON.stringify(label) : "");
  };`;

/**
 * The focus ring of what has the keyboard focus: the elements that draw an outline (one: the
 * focused one, or the switch beside a switch's box), the ring's outer edge, width and colour, and
 * the clipping ancestors that cut it. A text field shows its focus as a glow instead.
 */
const FOCUS_RING = `${DESCRIBE}
  const active = document.activeElement;
  if (!active || active === document.body) return null;
  // An element drawn fully transparent draws no outline either (a switch's own box).
  const transparent = (element) => !!element && (getComputedStyle(element).opacity === "0" || transparent(element.parentElement));
  const outlined = [...document.querySelectorAll("*")].filter((element) => {
    const style = getComputedStyle(element);
    return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0 && !transparent(element);
  });
  let owner = outlined.length === 1 ? outlined[0] : null;
  let extent = 0;
  let width = 0;
  let colour = null;
  if (owner) {
    const style = getComputedStyle(owner);
    width = parseFloat(style.outlineWidth);
    extent = parseFloat(style.outlineOffset) + width;
    colour = style.outlineColor.match(/\\d+/g).slice(0, 3).map(Number);
  } else {
    owner = active.closest(".number-field") || active;
    const spread = /(-?[\\d.]+)px\\s+(-?[\\d.]+)px\\s+(-?[\\d.]+)px\\s+(-?[\\d.]+)px/.exec(getComputedStyle(owner).boxShadow);
    extent = spread ? parseFloat(spread[4]) : 0;
    if (extent <= 0) return { focused: describe(active), none: true };
  }
  const box = owner.getBoundingClientRect();
  const ring = { left: box.left - extent, top: box.top - extent, right: box.right + extent, bottom: box.bottom + extent };
  // What clips the owner: the ancestors that cut their overflow, from the owner's containing block on.
  const edges = (r) => [r.left, r.top, r.right, r.bottom].map((v) => v.toFixed(1)).join(",");
  const cuts = [];
  let position = getComputedStyle(owner).position;
  for (let element = owner.parentElement; element; element = element.parentElement) {
    const style = getComputedStyle(element);
    const holdsFixed = style.transform !== "none" || style.filter !== "none" || /paint|layout|strict|content/.test(style.contain);
    const contains = position === "fixed" ? holdsFixed : position === "absolute" ? holdsFixed || style.position !== "static" : true;
    if (!contains) continue;
    position = style.position;
    if (style.overflowX === "visible" && style.overflowY === "visible" && !/paint|strict|content/.test(style.contain)) continue;
    const outer = element.getBoundingClientRect();
    const clip = { left: outer.left + element.clientLeft, top: outer.top + element.clientTop };
    clip.right = clip.left + element.clientWidth;
    clip.bottom = clip.top + element.clientHeight;
    if (clip.left > ring.left + 0.5 || clip.top > ring.top + 0.5 || clip.right < ring.right - 0.5 || clip.bottom < ring.bottom - 0.5) cuts.push(describe(element) + " (ring " + edges(ring) + ", shown " + edges(clip) + ")");
  }
  if (ring.left < -0.5 || ring.top < -0.5 || ring.right > innerWidth + 0.5 || ring.bottom > innerHeight + 0.5) cuts.push("the window's edge");
  return { focused: describe(active), outlines: outlined.map(describe), width, colour, ring, cuts, radius: parseFloat(getComputedStyle(owner).borderTopLeftRadius) || 0 };`;

/**
 * The points on the middle line of each side of an outline `ring` (its outer edge, `width` px
 * thick), away from the corners that `radius` rounds: { top: [[x, y], ...], right, bottom, left }.
 */
function ringSamples({ ring, width, radius }) {
  const inset = width / 2;
  const corner = radius + width + 2;
  const along = (from, to) => {
    const length = to - from;
    const fractions = length > 4 * corner ? [0.25, 0.5, 0.75] : [0.5];
    return fractions.map((f) => from + f * length);
  };
  return {
    top: along(ring.left, ring.right).map((x) => [x, ring.top + inset]),
    bottom: along(ring.left, ring.right).map((x) => [x, ring.bottom - inset]),
    left: along(ring.top, ring.bottom).map((y) => [ring.left + inset, y]),
    right: along(ring.top, ring.bottom).map((y) => [ring.right - inset, y]),
  };
}

/**
 * What is wrong with the focus ring of what has the focus now: none at all, a part cut by an
 * ancestor or the window's edge, or a side the screen does not show in the ring's colour
 * (painted over). The screen is read once the page has no transition left running.
 */
async function ringProblems(main, top) {
  const seen = await session.execute(FOCUS_RING);
  if (!seen) return ["nothing has the focus"];
  const where = seen.focused;
  if (seen.none) return [`${where} shows no focus ring`];
  if (seen.outlines.length > 1) return [`${where}: ${seen.outlines.join(", ")} draw an outline at once`];
  const problems = seen.cuts.map((cut) => `${where}: its ring is cut by ${cut}`);
  if (seen.width === 0) return problems;
  await waitFor(() => session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(document.getAnimations().length === 0)));"), {
    timeout: UI_WAIT,
    message: `the page to settle round ${where}`,
  });
  const sides = Object.entries(ringSamples(seen));
  const points = sides.flatMap(([, samples]) => samples.map(([x, y]) => [x, y + top]));
  const watch = watchPixels(env.pixelWatch, main.id, points);
  await new Promise((resolve) => setTimeout(resolve, 100));
  const changes = await watch.stop();
  const colours = changes[changes.length - 1].colours;
  let at = 0;
  for (const [side, samples] of sides) {
    const shown = samples.map(() => colours[at++]).map((rgb) => [rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff]);
    if (!shown.every((rgb) => rgb.every((c, i) => Math.abs(c - seen.colour[i]) <= 40))) problems.push(`${where}: the ${side} edge of its ring is not on the screen`);
  }
  return problems;
}

/**
 * Presses Tab on the window until the focus comes back to a place it reached before (at most
 * `limit` times) and gathers what is wrong with each ring on the way. Returns the places too.
 */
async function ringsAlongTab(limit) {
  const main = programWindow("墨简");
  const top = await pageTop();
  await session.execute("window.__e2eReached = new Set();");
  const problems = [];
  const reached = [];
  for (let i = 0; i < limit; i++) {
    pressKeys(main.id, "Tab");
    // Past the page's last control the focus leaves the page for the window's menu bar.
    const now = await session.execute(`${DESCRIBE}
      const active = document.activeElement;
      if (!active || active === document.body) return null;
      const again = window.__e2eReached.has(active);
      window.__e2eReached.add(active);
      return { name: describe(active), again };`);
    if (!now) continue;
    if (now.again) return { problems, reached };
    reached.push(now.name);
    problems.push(...(await ringProblems(main, top)));
  }
  problems.push(`the focus did not come back to a place it reached within ${limit} presses of Tab`);
  return { problems, reached };
}

/** The families a stack names, in order. */
const familiesOf = (stack) => stack.split(",").map((name) => name.trim().replace(/^"|"$/g, ""));

describe("the window's look", { timeout: 200_000 }, () => {
  before(async () => {
    assert.deepEqual(processesOf(binary), [], "no program is running: a new start would hand over to it");
    // The default options, a light page and no update request at launch.
    mkdirSync(join(env.configHome, IDENTIFIER), { recursive: true });
    writeFileSync(settingsPath, JSON.stringify({ theme: "light", preferences: { checkUpdateOnLaunch: false } }));
    await waitForDriver(env.webdriver);
    session = await Session.start(env.webdriver, { "webkitgtk:browserOptions": { binary, args: ["--automation", env.images.photosDir] } }, { timeout: 40_000 });
    ours.push(...processesOf(binary).map((p) => p.pid));
    await session.setTimeouts({ script: 20_000, pageLoad: 30_000, implicit: 0 });
    await setWindowSize(1320, 860);
    const photos = env.images.photos.length;
    await waitFor(() => session.execute(`return document.querySelectorAll(".file-row").length === arguments[0];`, photos), {
      timeout: 30_000,
      message: `${photos} rows`,
    });
    // Results in every column.
    await (await session.findByText(".summary-actions .btn-primary", "开始压缩", { exact: true })).click();
    await waitFor(() => session.execute(`return document.querySelector("[data-testid=progress-text]")?.textContent.trim() === "完成";`), {
      timeout: 60_000,
      message: "the job to finish",
    });
  });

  after(async () => {
    if (session) await session.delete().catch(() => {});
    session = null;
    for (const pid of ours.splice(0)) if (isAlive(pid)) await endProcess(pid, { timeout: 15_000 });
  });

  test("the fonts the stylesheet names first are installed", async () => {
    const stacks = await session.execute(`
      const root = getComputedStyle(document.documentElement);
      return { sans: root.getPropertyValue("--sans"), mono: root.getPropertyValue("--mono"), figure: getComputedStyle(document.querySelector(".figure-value")).fontFamily };`);
    const installed = new Set(
      execFileSync("fc-list", ["--format", "%{family}\\n"], { encoding: "utf8" })
        .split("\n")
        .flatMap((line) => line.split(",")),
    );
    const [sans] = familiesOf(stacks.sans);
    const [mono] = familiesOf(stacks.mono);
    assert.ok(installed.has(sans), `the first family of --sans, ${sans}, is installed`);
    assert.ok(installed.has(mono), `the first family of --mono, ${mono}, is installed`);
    assert.equal(familiesOf(stacks.figure)[0], mono, "the summary's figures are set in it");
    await saveScreenshot("look-1320x860-light");
  });

  test("each column head stands over its column's content, apart from its neighbours", async (t) => {
    const problems = [];
    for (const width of [1320, 1040]) {
      await setWindowSize(width, 860);
      const heads = await columnHeads();
      assert.deepEqual(
        heads.map((head) => head.title),
        ["文件", "尺寸", "原始", "压缩后", "节省", "状态"],
      );
      t.diagnostic(`${width} px: ${heads.map((head) => `${head.title} ${head.text.left.toFixed(1)}..${head.text.right.toFixed(1)}`).join(", ")}`);
      problems.push(...headProblems(heads, width));
      await saveScreenshot(`column-heads-${width}x860-light`);
    }
    await setWindowSize(1320, 860);
    assert.deepEqual(problems, []);
  });

  test("Select All selects none of the interface's own text", async () => {
    await session.execute("document.activeElement?.blur(); window.getSelection().removeAllRanges();");
    await pressControl("a");
    const selected = await selectedText();
    const files = await session.execute(`return [...document.querySelectorAll(".file-row .file-name, .file-row .file-sub")].map((node) => node.textContent);`);
    let rest = selected;
    for (const text of files) rest = rest.replace(text, "");
    assert.equal(rest.trim(), "", `only file names and folders are selected (${selected.length} characters selected)`);
    await saveScreenshot("select-all-1320x860-light");
    await session.execute("window.getSelection().removeAllRanges();");
  });

  test("a drag selects a file name without opening the comparison, and no label", async () => {
    const [name, folder] = await session.findAll(".file-row .file-name, .file-row .file-sub");
    const nameText = await session.execute("return arguments[0].textContent;", name);
    await dragAcross(name, 40);
    const selected = await selectedText();
    assert.ok(selected.length > 0 && nameText.startsWith(selected), `part of ${nameText} is selected: ${JSON.stringify(selected)}`);
    assert.equal((await session.findAll(".dialog.compare")).length, 0, "the compare dialog stays closed");

    await dragAcross(folder, 60);
    assert.ok((await selectedText()).length > 0, "the folder line can be selected too");

    await session.execute("window.getSelection().removeAllRanges();");
    await dragAcross(await session.find(".file-head [role=columnheader]:nth-child(4)"), 300);
    assert.equal(await selectedText(), "", "a drag over the column heads selects nothing");
  });

  test("Select All in a text field selects its text, and typing replaces it", async () => {
    const input = await session.find('input[aria-label="文件名模板"]');
    const before = await session.execute("return arguments[0].value;", input);
    await input.click();
    await pressControl("a");
    const selection = await session.execute("const input = arguments[0]; return [input.selectionStart, input.selectionEnd];", input);
    assert.deepEqual(selection, [0, before.length], "the whole template is selected");
    await session.command("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...before].flatMap((c) => [{ type: "keyDown", value: c }, { type: "keyUp", value: c }]) }],
    });
    assert.equal(await session.execute("return arguments[0].value;", input), before, "typed over the selection");
  });

  test("a size typed out of range shows the size the job will use once the field is left", async () => {
    await (await session.findByText(".toggle .toggle-label", "调整图片尺寸", { exact: true })).click();
    await (await session.waitForElement('select[aria-label="尺寸模式"] option[value="longest"]', { timeout: UI_WAIT })).click();
    const field = await session.waitForElement('input[aria-label="最长边"]', { timeout: UI_WAIT });
    await field.clear();
    await field.sendKeys("15");
    assert.equal(await session.execute("return arguments[0].value;", field), "15", "the field keeps what is typed while it has the focus");
    await field.sendKeys(TAB);
    await waitFor(async () => (await session.execute("return arguments[0].value;", field)) === "16", { timeout: UI_WAIT, message: "the field to read 16" });
    await waitFor(() => JSON.parse(readFileSync(settingsPath, "utf8")).options?.resize?.longest === 16, {
      timeout: UI_WAIT,
      message: "settings.json to hold the longest side 16",
    });
    await (await session.findByText(".toggle .toggle-label", "调整图片尺寸", { exact: true })).click();
  });

  test("every control reached with Tab shows its whole focus ring", async (t) => {
    await setWindowSize(1320, 860);
    // The notice of the job lies over the list's toolbar for a few seconds.
    await waitFor(async () => !(await session.execute(`return !!document.querySelector(".toast");`)), { timeout: UI_WAIT, message: "the notice to go" });
    await session.execute("document.activeElement?.blur(); document.querySelector('.file-body').scrollTop = 0;");
    const { problems, reached } = await ringsAlongTab(150);
    t.diagnostic(`${reached.length} places: ${reached.join(", ")}`);
    assert.ok(reached.some((name) => name.startsWith("div.file-row")), "Tab reaches the rows");
    assert.deepEqual(problems, []);
  });

  test("in 设置 every control reached with Tab shows its whole focus ring", async (t) => {
    await setWindowSize(1320, 860);
    const main = programWindow("墨简");
    await (await session.findByText(".panel-links .link-btn", "设置", { exact: true })).click();
    await session.waitForElement(".backdrop.dimmed .dialog.prefs", { timeout: UI_WAIT });
    try {
      const { problems, reached } = await ringsAlongTab(60);
      t.diagnostic(`${reached.length} places: ${reached.join(", ")}`);
      assert.ok(reached.includes('button "深色"'), "Tab reaches 深色");
      assert.deepEqual(problems, []);
    } finally {
      pressKeys(main.id, "Escape");
      await waitFor(async () => (await session.findAll(".dialog.prefs")).length === 0, { timeout: UI_WAIT, message: "设置 to close" });
    }
  });

  test("a tooltip under the pointer goes when the compare dialog opens over it", async () => {
    await setWindowSize(1320, 860);
    const main = programWindow("墨简");
    const top = await pageTop();
    await session.execute("document.querySelector('.file-body').scrollTop = 0;");
    const eye = await session.find('.file-row button[aria-label="预览对比"]');
    const box = await session.execute("const box = arguments[0].getBoundingClientRect(); return [box.left + box.width / 2, box.top + box.height / 2];", eye);
    movePointer(main.id, box[0] - 40, box[1] + top);
    movePointer(main.id, box[0], box[1] + top);
    try {
      await waitFor(() => shownTooltips().length === 1, { timeout: UI_WAIT, message: "the tooltip 预览对比 to show" });
      // The driver's click reaches the page without GTK seeing a press, as an assistive
      // technology's does: GTK keeps its tooltip up until the pointer moves, as it does over a
      // dialog that opens by itself.
      await eye.click();
      await session.waitForElement(".backdrop.dimmed .dialog.compare", { timeout: UI_WAIT });
      await waitFor(() => shownTooltips().length === 0, { timeout: UI_WAIT, message: "no tooltip over the compare dialog", detail: shownTooltips });
    } finally {
      movePointer(main.id, 8, 8);
      await session.execute(`document.querySelector(".compare-head .dialog-close")?.click();`);
      await waitFor(async () => (await session.findAll(".dialog.compare")).length === 0, { timeout: UI_WAIT, message: "the compare dialog to close" });
    }
  });
});
