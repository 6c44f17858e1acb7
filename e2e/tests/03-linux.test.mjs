// The program as a Linux desktop program: how it is started, what it installs beside itself and
// what its window tells the desktop.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { env, endProcess, isAlive, processesOf } from "../lib/env.mjs";
import { inspectImage } from "../lib/files.mjs";
import { encodePng } from "../lib/images.mjs";
import { Session, waitFor, waitForDriver } from "../lib/webdriver.mjs";
import { pressKeys, programWindow, property, textContrast, windowPixels } from "../lib/x11.mjs";

const IDENTIFIER = "cn.marlowtek.kelvanto";
const binary = env.binary;
const ours = []; // processes these tests started themselves
const UI_WAIT = 20_000;
let session = null;

/** A settings folder of its own, with no update request at launch. */
function freshConfigHome(name) {
  const home = join(env.work, name);
  mkdirSync(join(home, IDENTIFIER), { recursive: true });
  writeFileSync(join(home, IDENTIFIER, "settings.json"), JSON.stringify({ preferences: { checkUpdateOnLaunch: false } }));
  return home;
}

/** The program started by the driver, its page loaded; its process is remembered. */
async function startDriven() {
  assert.deepEqual(processesOf(binary), [], "no program is running: a new start would hand over to it");
  // A light page and no update request at launch, whatever ran before.
  const settings = join(env.configHome, IDENTIFIER, "settings.json");
  const stored = existsSync(settings) ? JSON.parse(readFileSync(settings, "utf8")) : {};
  mkdirSync(join(env.configHome, IDENTIFIER), { recursive: true });
  writeFileSync(settings, JSON.stringify({ ...stored, theme: "light", preferences: { ...stored.preferences, checkUpdateOnLaunch: false } }));
  await waitForDriver(env.webdriver);
  session = await Session.start(env.webdriver, { "webkitgtk:browserOptions": { binary, args: ["--automation"] } }, { timeout: 40_000 });
  ours.push(...processesOf(binary).map((p) => p.pid));
  await session.setTimeouts({ script: 20_000, pageLoad: 30_000, implicit: 0 });
  await waitFor(() => session.execute(`return document.readyState === "complete" && !!document.querySelector(".app .settings-panel");`), {
    timeout: 30_000,
    message: "the page to load",
  });
}

/** Ends the session, which closes the window; true when every program process ended with it. */
async function closeDriven() {
  if (!session) return true;
  const current = session;
  session = null;
  await current.delete().catch(() => {});
  let ended = true;
  for (const pid of ours.splice(0)) ended = (await endProcess(pid, { timeout: 15_000 })) && ended;
  return ended;
}

/** Waits for the element of `selector` whose text is `text` and clicks it. */
async function clickText(selector, text) {
  const element = await waitFor(() => session.findByText(selector, text, { exact: true }), { timeout: UI_WAIT, message: `${selector} "${text}"` });
  await element.click();
}

async function clickButton(label) {
  const button = await session.waitForElement(`button[aria-label="${label}"]`, { timeout: UI_WAIT });
  await button.click();
}

/** Sends a command through the page's bridge without waiting for its answer. */
function sendCommand(cmd, args) {
  return session.execute("window.webkit.messageHandlers.kelvanto.postMessage({ cmd: arguments[0], args: arguments[1] }); return true;", cmd, args);
}

/**
 * The menu bar as the X server shows it: the band of the window above the page, saved as
 * menu-bar-`name`.png, and the contrast of its labels. Read until two reads agree, and differ from
 * the band `before` when it is given, so that a repaint still to come or under way is not measured.
 */
async function menuBar(main, name, before = null) {
  let previous = null;
  const band = await waitFor(
    async () => {
      const picture = windowPixels(main.id);
      const height = picture.height - (await session.execute("return innerHeight;"));
      const rgb = picture.rgb.subarray(0, picture.width * height * 3);
      const steady = previous && previous.equals(rgb) && !before?.rgb.equals(rgb);
      previous = Buffer.from(rgb);
      return steady && { picture, height, rgb };
    },
    { timeout: UI_WAIT, interval: 200, message: `a steady menu bar (${name})` },
  );
  assert.ok(band.height >= 16 && band.height <= 60, `the menu bar is ${band.height} px high`);
  writeFileSync(join(env.screenshots, `menu-bar-${name}.png`), encodePng(band.picture.width, band.height, band.rgb));
  return { rgb: band.rgb, ...textContrast(band.picture, 0, band.height) };
}

describe("Kelvanto on Linux", { timeout: 200_000 }, () => {
  after(async () => {
    await closeDriven();
    for (const pid of ours.splice(0)) {
      if (isAlive(pid)) await endProcess(pid, { timeout: 5_000 });
    }
  });

  test("a stray KELVANTO_AUTOMATION variable does not keep the page from loading", async () => {
    assert.deepEqual(processesOf(binary), [], "no program is running: a new start would hand over to it");
    const configHome = freshConfigHome("stray-automation");
    const settings = join(configHome, IDENTIFIER, "settings.json");
    const child = spawn(binary, [], {
      env: { ...process.env, XDG_CONFIG_HOME: configHome, KELVANTO_AUTOMATION: "1" },
      stdio: "ignore",
    });
    ours.push(child.pid);
    // The page stores its settings shortly after it has started; a window waiting for a driver
    // never gets that far.
    await waitFor(() => existsSync(settings) && "theme" in JSON.parse(readFileSync(settings, "utf8")), {
      timeout: 30_000,
      message: "the page to start and save its settings",
    });
    assert.ok(isAlive(child.pid), "the program is still running");
    await endProcess(child.pid, { timeout: 0 });
  });

  test("the icon: on the window, as the logo, and installed with the desktop entry", async () => {
    await startDriven();
    const main = await waitFor(() => programWindow("墨简"), { timeout: UI_WAIT, message: "the window 墨简 on the display" });
    const icons = [...(property(main.id, "_NET_WM_ICON") ?? "").matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
    assert.deepEqual(icons, ["16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "96x96", "128x128"], "the window tells the desktop its icon");

    const logo = await session.execute(`
      const img = document.querySelector(".top-bar img.logo");
      return img && { src: img.src, loaded: img.complete && img.naturalWidth > 0 };`);
    assert.ok(logo?.loaded, `the top bar shows the logo picture: ${JSON.stringify(logo)}`);
    assert.match(logo.src, /^app:\/\/localhost\/assets\/kelvanto-[\w-]+\.svg$/, "the logo is the icon's drawing, served by the program");

    const dataHome = process.env.XDG_DATA_HOME;
    const entry = join(dataHome, "applications", "cn.marlowtek.kelvanto-compress.desktop");
    const iconFile = (size) => join(dataHome, "icons", "hicolor", size, "apps", size === "scalable" ? `${IDENTIFIER}.svg` : `${IDENTIFIER}.png`);
    const menuSwitch = "右键菜单「用墨简压缩图片」";
    const reply = JSON.parse(await session.executeAsync("window.webkit.messageHandlers.kelvanto.postMessage({ cmd: 'context_menu_status', args: {} }).then(arguments[0]);"));
    assert.equal(reply.installed, false, "nothing is installed yet");

    await clickText(".panel-links .link-btn", "设置");
    const note = await waitFor(
      async () => {
        const text = await session.execute(`return document.querySelector(".prefs-section .prefs-note")?.textContent ?? "";`);
        return text !== "读取系统菜单状态…" && text;
      },
      { timeout: UI_WAIT, message: "the switch's note" },
    );
    assert.equal(note, reply.location, "the note is what the real command answers");
    assert.match(note, /^在文件管理器中右键图片或文件夹，在「打开方式」里选择「用墨简压缩图片」/);
    assert.doesNotMatch(await session.execute("return document.body.textContent;"), /资源管理器|显示更多选项/);

    await clickText(".toggle .toggle-label", menuSwitch);
    await waitFor(() => existsSync(entry), { timeout: UI_WAIT, message: `the desktop entry ${entry}` });
    assert.match(readFileSync(entry, "utf8"), new RegExp(`^Icon=${IDENTIFIER}$`, "m"), "the entry names the icon");
    for (const size of ["16x16", "48x48", "256x256", "512x512"]) {
      const picture = inspectImage(readFileSync(iconFile(size)));
      assert.deepEqual([picture.format, `${picture.width}x${picture.height}`], ["png", size], `the ${size} icon`);
    }
    assert.match(readFileSync(iconFile("scalable"), "utf8"), /^<svg /, "the scalable icon");

    await clickText(".toggle .toggle-label", menuSwitch);
    await waitFor(() => !existsSync(entry), { timeout: UI_WAIT, message: "the desktop entry to go" });
    for (const size of ["16x16", "48x48", "256x256", "512x512", "scalable"]) assert.ok(!existsSync(iconFile(size)), `the ${size} icon left with the entry`);
    await clickText(".dialog-bar .btn-primary", "完成");
    assert.ok(await closeDriven(), "the program ends with its window");
  });

  test("the zoom keys of every browser zoom the page", async () => {
    await closeDriven();
    await startDriven();
    const main = await waitFor(() => programWindow("墨简"), { timeout: UI_WAIT, message: "the window 墨简 on the display" });
    const width = () => session.execute("return innerWidth;");
    const unzoomed = await width();
    // Each key and the zoom it leads to: one step is a factor of 1.1.
    const steps = [
      ["ctrl+equal", 1.1],
      ["ctrl+plus", 1.1 ** 2],
      ["ctrl+KP_Add", 1.1 ** 3],
      ["ctrl+minus", 1.1 ** 2],
      ["ctrl+KP_Subtract", 1.1],
      ["ctrl+0", 1],
    ];
    for (const [key, zoom] of steps) {
      pressKeys(main.id, key);
      const expected = unzoomed / zoom;
      await waitFor(async () => Math.abs((await width()) - expected) <= 1, {
        timeout: UI_WAIT,
        message: `${key} to zoom the page to ${zoom.toFixed(3)} (${Math.round(expected)} px wide)`,
        detail: async () => `${await width()} px wide`,
      });
    }
    assert.ok(await closeDriven(), "the program ends with its window");
  });

  test("the menu bar follows the page's theme and the dialogs belong to the window", async () => {
    await closeDriven();
    await startDriven();
    const main = await waitFor(() => programWindow("墨简"), { timeout: UI_WAIT, message: "the window 墨简 on the display" });
    const variant = () => property(main.id, "_GTK_THEME_VARIANT");
    const dark = () => variant() === '"dark"';
    const pageTheme = () => session.execute("return document.documentElement.getAttribute('data-theme');");
    assert.equal(await pageTheme(), "light");
    assert.equal(dark(), false, `a light page: GTK's light theme (variant ${variant()})`);
    const light = await menuBar(main, "light");

    // The top bar's button cycles light, dark, system; the native side follows what is saved.
    await clickButton("切换深色模式");
    await waitFor(dark, { timeout: UI_WAIT, message: "the window's GTK theme to turn dark", detail: variant });
    assert.equal(await pageTheme(), "dark");
    const darkBar = await menuBar(main, "dark", light);
    const line = (theme, { text, background, ratio }) => `${theme}: labels ${text} on ${background}, contrast ${ratio.toFixed(2)}:1`;
    writeFileSync(join(env.screenshots, "menu-bar-contrast.txt"), `${line("light", light)}\n${line("dark", darkBar)}\n`);
    for (const [theme, bar] of [["light", light], ["dark", darkBar]]) {
      assert.ok(bar.ratio >= 4.5, `the menu bar's labels are readable in the ${theme} theme: ${line(theme, bar)}`);
    }
    await clickButton("跟随系统");
    await waitFor(() => !dark(), { timeout: UI_WAIT, message: "the desktop's (light) theme back", detail: variant });
    await clickButton("切换浅色模式");
    await waitFor(async () => (await pageTheme()) === "light", { timeout: UI_WAIT, message: "the page to turn light" });

    await sendCommand("dialog_confirm", { payload: { title: "e2e 确认", message: "属于主窗口吗？" } });
    const dialog = await waitFor(() => programWindow("e2e 确认"), { timeout: UI_WAIT, message: "the confirmation on the display" });
    assert.equal(property(dialog.id, "WM_TRANSIENT_FOR"), `window id # ${main.id}`, "the confirmation is transient for the main window");
    await sendCommand("dialog_pick_output", {});
    const picker = await waitFor(() => programWindow("选择输出文件夹"), { timeout: UI_WAIT, message: "the folder picker on the display" });
    assert.equal(property(picker.id, "WM_TRANSIENT_FOR"), `window id # ${main.id}`, "the picker is transient for the main window");
    assert.match(property(picker.id, "_NET_WM_STATE") ?? "", /_NET_WM_STATE_MODAL/, "the picker is modal: the window takes no input while it is open");
    // Another picker while this one is open: answered at once as cancelled, and none opens.
    const second = await session.executeAsync("window.webkit.messageHandlers.kelvanto.postMessage({ cmd: 'dialog_pick_images', args: {} }).then(arguments[0]);");
    assert.equal(second, "[]");
    assert.equal(programWindow("选择图片"), undefined, "no second picker");

    assert.ok(await closeDriven(), "the program ends with its window, dialogs and all");
  });
});
