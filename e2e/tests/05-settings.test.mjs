// The settings the window starts with: a settings.json it cannot use (a folder among them) is kept
// beside it and the window says so once; a save that cannot be written is told once; stored
// options of the wrong type reach the panel as the job will use them.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { env, endProcess, isAlive, processesOf } from "../lib/env.mjs";
import { Session, waitFor, waitForDriver } from "../lib/webdriver.mjs";

const IDENTIFIER = "cn.marlowtek.kelvanto";
const binary = env.binary;
const folder = join(env.configHome, IDENTIFIER);
const settingsPath = join(folder, "settings.json");
const UI_WAIT = 20_000;
const started = [];
let session = null;
let storedSettings = null;

const keptFiles = () => readdirSync(folder).filter((name) => name.startsWith("settings.json.bad"));
const readSettings = () => JSON.parse(readFileSync(settingsPath, "utf8"));
const toastText = () => session.execute(`return document.querySelector(".toast")?.textContent ?? null;`);
// The notice dialog's title and line, or null when none is open.
const noticeText = () =>
  session.execute(`
    const box = document.querySelector(".backdrop.layer-notice [role=dialog]");
    return box ? box.querySelector("h2")?.textContent + " / " + box.querySelector("p")?.textContent : null;`);
const savedAt = () => (existsSync(settingsPath) ? `${statSync(settingsPath).ino}:${statSync(settingsPath).mtimeMs}` : "");

async function waitForPage() {
  await waitFor(() => session.execute(`return document.readyState === "complete" && !!document.querySelector(".app .settings-panel");`), {
    timeout: 30_000,
    message: "the page to load",
  });
}

/** Waits for the page's own save after its start (settings.json written anew). */
async function waitForSave(before) {
  await waitFor(() => savedAt() !== before && existsSync(settingsPath) && "theme" in readSettings(), {
    timeout: UI_WAIT,
    message: "the page to save its settings",
  });
}

/** The program started by the driver with settings.json holding `content` (or made by it), its page loaded. */
async function startWith(content) {
  assert.deepEqual(processesOf(binary), [], "no program is running: a new start would hand over to it");
  rmSync(settingsPath, { recursive: true, force: true });
  if (typeof content === "function") content(settingsPath);
  else writeFileSync(settingsPath, content);
  const before = savedAt();
  const driverPid = Number(process.env.KEL_E2E_WEBDRIVER_PID || 0);
  session = await Session.start(env.webdriver, { "webkitgtk:browserOptions": { binary, args: ["--automation"] } }, { timeout: 40_000 });
  for (const { pid, parent } of processesOf(binary)) if (!driverPid || parent === driverPid) started.push(pid);
  await session.setTimeouts({ script: 20_000, pageLoad: 30_000, implicit: 0 });
  await waitForPage();
  return before;
}

async function stop() {
  if (!session) return;
  const current = session;
  session = null;
  await current.delete().catch(() => {});
  for (const pid of started.splice(0)) await endProcess(pid, { timeout: 15_000 });
}

function removeKeptFiles() {
  for (const name of keptFiles()) rmSync(join(folder, name), { recursive: true, force: true });
}

async function closeNotice() {
  await (await session.waitForElement(".layer-notice [role=dialog] .btn-primary", { timeout: UI_WAIT })).click();
  await waitFor(async () => (await noticeText()) === null, { timeout: UI_WAIT, message: "the notice to close" });
}

/** A change of the settings: the display mode's button, whichever mode it offers next. */
async function changeTheme() {
  const modes = ["切换深色模式", "跟随系统", "切换浅色模式"].map((label) => `.top-bar button[aria-label="${label}"]`);
  await (await session.waitForElement(modes.join(", "), { timeout: UI_WAIT })).click();
}

describe("the settings the window starts with", { timeout: 200_000 }, () => {
  before(async () => {
    await waitForDriver(env.webdriver);
    mkdirSync(folder, { recursive: true });
    storedSettings = existsSync(settingsPath) ? readFileSync(settingsPath, "utf8") : null;
    removeKeptFiles();
  });

  after(async () => {
    await stop();
    for (const pid of started.splice(0)) {
      if (isAlive(pid)) await endProcess(pid, { timeout: 5_000 });
    }
    removeKeptFiles();
    rmSync(settingsPath, { recursive: true, force: true });
    if (storedSettings !== null) writeFileSync(settingsPath, storedSettings);
  });

  test("a damaged settings.json is kept aside and the window says so once", async () => {
    const whole = JSON.stringify({ options: { outputFormat: "webp", quality: 90 }, preferences: { checkUpdateOnLaunch: false }, theme: "dark" });
    const damaged = whole.slice(0, -9);
    const before = await startWith(damaged);
    const kept = join(folder, "settings.json.bad");
    const notice = `设置文件无法读取 / 已另存为 ${kept}，现使用默认设置`;
    await waitFor(async () => (await noticeText()) === notice, { timeout: UI_WAIT, message: `the notice "${notice}"`, detail: noticeText });
    assert.deepEqual(keptFiles(), ["settings.json.bad"]);
    assert.equal(readFileSync(kept, "utf8"), damaged, "the kept file holds what settings.json held");

    // The page saves the defaults it now runs on, beside the kept file.
    await waitForSave(before);
    const saved = readSettings();
    assert.equal(saved.options.outputFormat, "auto");
    assert.equal(saved.theme, "light");
    assert.equal(readFileSync(kept, "utf8"), damaged, "the save leaves the kept file alone");

    // A reloaded page is not told again.
    const beforeReload = savedAt();
    await session.command("POST", "/refresh", {});
    await waitForPage();
    await waitForSave(beforeReload);
    assert.equal(await noticeText(), null, "no notice after the reload");
    await stop();

    // The next start reads the file the page saved: nothing to tell, nothing more kept aside.
    const again = await startWith(readFileSync(settingsPath, "utf8"));
    await waitForSave(again);
    assert.equal(await noticeText(), null, "no notice on the next start");
    assert.deepEqual(keptFiles(), ["settings.json.bad"]);
    await stop();
  });

  test("a folder in the place of settings.json is kept aside; a save that cannot be written is told once", async () => {
    removeKeptFiles();
    const before = await startWith((path) => {
      mkdirSync(path);
      writeFileSync(join(path, "note.txt"), "mine");
    });
    const kept = join(folder, "settings.json.bad");
    const notice = `设置文件无法读取 / 已另存为 ${kept}，现使用默认设置`;
    await waitFor(async () => (await noticeText()) === notice, { timeout: UI_WAIT, message: `the notice "${notice}"`, detail: noticeText });
    assert.deepEqual(keptFiles(), ["settings.json.bad"]);
    assert.equal(readFileSync(join(kept, "note.txt"), "utf8"), "mine", "the folder is kept with what it holds");
    await waitForSave(before);
    assert.ok(statSync(settingsPath).isFile(), "the page's save writes settings.json");
    await closeNotice();

    // A folder made where the file is: the saves after a change fail, and the window says so once.
    rmSync(settingsPath);
    mkdirSync(settingsPath);
    await changeTheme();
    // The system's reason is in the user's language.
    const unsaved = `设置无法保存 / 无法写入 ${settingsPath}（`;
    const told = (text) => typeof text === "string" && text.startsWith(unsaved) && text.endsWith(" (os error 21)），更改暂未保存");
    await waitFor(async () => told(await noticeText()), { timeout: UI_WAIT, message: `the notice "${unsaved}… (os error 21)），更改暂未保存"`, detail: noticeText });
    await closeNotice();
    await changeTheme();
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    assert.equal(await noticeText(), null, "told once");

    // Once the name is free again, the next save writes the changes made meanwhile.
    rmSync(settingsPath, { recursive: true });
    await changeTheme();
    await changeTheme();
    await waitFor(() => existsSync(settingsPath) && readSettings().theme === "dark", { timeout: UI_WAIT, message: "the save of the display mode" });
    assert.equal(await noticeText(), null);
    assert.deepEqual(keptFiles(), ["settings.json.bad"]);
    await stop();
  });

  test("options of the wrong type show as the job will use them, and are saved so", async () => {
    const stored = {
      options: { quality: "high", output: { mode: "custom", dir: 12345 }, resize: { enabled: "yes", mode: 7 }, future: 1 },
      preferences: { checkUpdateOnLaunch: false },
      theme: "light",
    };
    removeKeptFiles();
    const before = await startWith(JSON.stringify(stored));
    const panel = () =>
      session.execute(`
        const panel = document.querySelector(".settings-panel");
        return {
          badge: panel.querySelector(".quality-badge")?.textContent.trim(),
          slider: panel.querySelector('input[aria-label="质量"]')?.value,
          folder: panel.querySelector(".folder-btn")?.title,
          resize: panel.querySelector('input[aria-label="调整图片尺寸"]')?.checked,
          resizeMode: !!panel.querySelector('select[aria-label="尺寸模式"]'),
        };`);
    const info = JSON.parse(await session.executeAsync("window.webkit.messageHandlers.kelvanto.postMessage({ cmd: 'app_info', args: {} }).then(arguments[0]);"));
    const defaultFolder = join(info.pictures, "Kelvanto");
    await waitFor(async () => (await panel()).folder === defaultFolder, { timeout: UI_WAIT, message: "the panel to show the stored settings", detail: panel });
    assert.deepEqual(await panel(), { badge: "78", slider: "78", folder: defaultFolder, resize: false, resizeMode: false });

    await waitForSave(before);
    const saved = readSettings().options;
    assert.equal(saved.quality, 78);
    assert.equal(saved.output.dir, defaultFolder);
    assert.deepEqual([saved.resize.enabled, saved.resize.mode], [false, "longest"]);
    assert.equal(saved.future, 1, "what the program does not know of the options is kept");
    assert.equal(await noticeText(), null, "a readable file is not reported");
    assert.equal(await toastText(), null);
    assert.deepEqual(keptFiles(), [], "nor kept aside");
    await stop();
  });
});
