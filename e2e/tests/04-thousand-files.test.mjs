// A job on 1,200 pictures, watched from inside the page: how steadily it paints, how far the
// summary bar's count trails the results the engine has written, and how soon a click opens a
// dialog. The figures go to job-1200-files.txt beside the screenshots; the assertions hold only
// generous bounds, as the run may share a loaded machine or a sanitizer build.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, linkSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { endThroughDriver, env, replaceSettings, startThroughDriver } from "../lib/env.mjs";
import { listFiles } from "../lib/files.mjs";
import { encodePng, photoPixels } from "../lib/images.mjs";
import { waitFor, waitForDriver } from "../lib/webdriver.mjs";
import { programWindow, settlingChanges, watchPixels, windowSize } from "../lib/x11.mjs";

const FILES = 1200;
// Distinct pictures; the rest of the folder are hard links to them, so the folder is written in
// a second and takes little disk.
const DISTINCT = 24;
const WIDTH = 640;
const HEIGHT = 480;
const UI_WAIT = 20_000;
// Long enough for the slowest page seen before the event path was mended (a click answered after
// two and a half minutes on a loaded machine).
const JOB_WAIT = 180_000;

// Bounds the run asserts. The median frame gap is held to its goal, 50 ms: painted without
// compositing the page keeps to 16 ms, on the sanitizer build too, where composited by Mesa it
// took 70 to 120 ms. The rest are far above what a healthy page shows on a loaded machine or under
// the sanitizers, below what the page did when it handled every event on its own (frames seconds
// apart in the median, the count and a click 15 s and more late). Their goals are tighter: frames
// 250 ms apart at worst, the count at most 0.5 s late, a click answered in 150 ms; the figures
// file tells how far this run met them.
const MEDIAN_FRAME_GAP_MS = 50;
const WORST_FRAME_GAP_MS = 10_000;
const CLICK_TO_PAINT_MS = 10_000;
const BAR_LAG_MS = 10_000;
const FINAL_COUNT_MS = 2_000;
// A frame at 60 Hz: changes to the screen that came closer together than this were one paint.
const FRAME_MS = 16;

const binary = env.binary;
const folder = join(env.work, "thousand");
const outputDir = join(env.work, "thousand-out");
let program = null;
let session = null;
let restoreSettings = () => {};

const now = () => performance.timeOrigin + performance.now();

function writePictures() {
  mkdirSync(folder, { recursive: true });
  const originals = [];
  for (let i = 0; i < FILES; i++) {
    const path = join(folder, `photo-${String(i + 1).padStart(4, "0")}.png`);
    if (i < DISTINCT) {
      writeFileSync(path, encodePng(WIDTH, HEIGHT, photoPixels(WIDTH, HEIGHT, 100 + i)));
      originals.push(path);
      continue;
    }
    const source = originals[i % DISTINCT];
    try {
      linkSync(source, path);
    } catch {
      copyFileSync(source, path);
    }
  }
}

const quantile = (sorted, q) => (sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]);
const round = (value) => Math.round(value);

/** The page's clock less the test's, taken from one round trip. */
async function clockOffset() {
  const before = now();
  const page = await session.execute("return performance.timeOrigin + performance.now();");
  const after = now();
  return page - (before + after) / 2;
}

/** Clicks at a point of the page's viewport without asking the page where anything is. */
function clickAt(x, y, timeout) {
  const actions = [
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", duration: 0, origin: "viewport", x: Math.round(x), y: Math.round(y) },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
      ],
    },
  ];
  return session.command("POST", "/actions", { actions }, timeout);
}

describe("a job on 1,200 files keeps the window live", { timeout: 300_000 }, () => {
  before(async () => {
    await waitForDriver(env.webdriver);
    writePictures();
    rmSync(outputDir, { recursive: true, force: true });
    restoreSettings = replaceSettings({
      options: { outputFormat: "jpeg", output: { mode: "custom", dir: outputDir } },
      preferences: { checkUpdateOnLaunch: false },
      theme: "light",
      window: { width: 1320, height: 860 },
    });
  });

  after(async () => {
    if (program) await endThroughDriver(program);
    program = session = null;
    restoreSettings();
    rmSync(folder, { recursive: true, force: true });
    rmSync(outputDir, { recursive: true, force: true });
  });

  test("paints steadily, counts promptly and answers a click", { timeout: 280_000 }, async (t) => {
    program = await startThroughDriver([folder]);
    session = program.session;

    const listing = now();
    const listCount = () => session.execute(`return document.querySelector(".list-count .num")?.textContent.trim() ?? "";`);
    await waitFor(async () => (await listCount()) === String(FILES), { timeout: 60_000, message: `${FILES} files listed`, detail: listCount });
    const listed = now() - listing;
    // The thumbnails in view come in first, so that their previews do not run during the job.
    const thumbnailsInView = () =>
      session.execute(`
        const body = document.querySelector(".file-body").getBoundingClientRect();
        const shown = [...document.querySelectorAll(".file-row .thumb")].filter((thumb) => {
          const box = thumb.getBoundingClientRect();
          return box.bottom > body.top && box.top < body.bottom;
        });
        return { shown: shown.length, loaded: shown.filter((thumb) => thumb.querySelector("img")?.complete).length };`);
    await waitFor(
      async () => {
        const { shown, loaded } = await thumbnailsInView();
        return shown > 0 && loaded === shown;
      },
      { timeout: 60_000, message: "the thumbnails in view to load", detail: thumbnailsInView },
    );

    // Every frame the page starts: its time, the count the bar shows and whether the about box is there.
    await session.execute(`
      const log = (window.__e2eLive = { frames: [], clicks: [], stopped: false });
      const now = () => performance.timeOrigin + performance.now();
      const tick = () => {
        if (log.stopped) return;
        const count = parseInt(document.querySelector("[data-testid=count-figure]")?.textContent ?? "", 10);
        log.frames.push([now(), Number.isNaN(count) ? -1 : count, document.querySelector(".dialog.about") ? 1 : 0]);
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      document.addEventListener("click", () => log.clicks.push(now()), true);`);
    await new Promise((resolve) => setTimeout(resolve, 1_000));
    const offset = await clockOffset();
    const about = await session.execute(`
      const link = [...document.querySelectorAll(".settings-panel .link-btn")].find((b) => b.textContent.trim() === "关于 Kelvanto");
      if (!link) return null;
      link.scrollIntoView({ block: "nearest" });
      const box = link.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2, width: innerWidth, height: innerHeight };`);
    assert.ok(about, "the settings panel has its about link");
    // Where the dialog will show on the screen: the backdrop at the page's top left corner, the
    // box round the middle of the page (it is centred there), which sits below the menu bar.
    const main = await waitFor(() => programWindow("墨简"), { timeout: UI_WAIT, message: "the window 墨简 on the display" });
    const top = windowSize(main.id).height - about.height;
    const [middleX, middleY] = [about.width / 2, top + about.height / 2];
    const backdropPoint = [12, top + 12];
    const boxPoints = [
      [middleX, middleY],
      [middleX - 150, middleY],
      [middleX + 150, middleY],
      [middleX, middleY - 80],
      [middleX, middleY + 80],
    ];
    const start = await waitFor(() => session.findByText(".summary-actions .btn-primary", "开始压缩", { exact: true }), {
      timeout: UI_WAIT,
      message: "the start button",
    });

    const load = loadavg()[0];
    const startedAt = now();
    await start.click();

    // A click on the about link 1.5 s into the job, once results flow.
    await waitFor(() => now() - startedAt >= 1_500 && listFiles(outputDir).some((path) => path.endsWith(".jpg")), {
      timeout: JOB_WAIT,
      interval: 20,
      message: "the first output",
    });
    // Without a graphics processor the page is told so, and opens its dialogs without fading them in.
    const renderNode = existsSync("/dev/dri") && readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
    assert.equal(await session.execute("return document.documentElement.dataset.paint ?? null;"), renderNode ? null : "software");
    const screen = watchPixels(env.pixelWatch, main.id, [backdropPoint, ...boxPoints]);
    await new Promise((resolve) => setTimeout(resolve, 100));
    const clickedAt = now();
    const clicked = clickAt(about.x, about.y, JOB_WAIT).then(() => now());
    // Left alone while the dialog opens: every script the driver runs in the page costs it a frame.
    await new Promise((resolve) => setTimeout(resolve, 1_200));
    const opened = await waitFor(
      async () => {
        const frames = await session.execute("return window.__e2eLive.frames.filter((f) => f[2] === 1).slice(0, 1).map((f) => f[0]);");
        return frames.length === 1 ? frames : null;
      },
      { timeout: JOB_WAIT, interval: 50, message: "the about box in the page" },
    );
    await new Promise((resolve) => setTimeout(resolve, 500));
    const screenChanges = await screen.stop();
    const [backdropChange, ...boxChanges] = settlingChanges(screenChanges);
    const clickAnswered = await clicked;
    await (await session.waitForElement(".dialog.about .dialog-close", { timeout: JOB_WAIT })).click();

    // Done once a frame has painted the whole count.
    await waitFor(
      () =>
        session.execute(
          `const frames = window.__e2eLive.frames;
           return document.querySelector("[data-testid=progress-text]")?.textContent.trim() === "完成" && frames[frames.length - 1]?.[1] >= arguments[0];`,
          FILES,
        ),
      {
        timeout: JOB_WAIT,
        interval: 250,
        message: `the bar to read "完成" and ${FILES}`,
        detail: () => session.execute(`return [document.querySelector("[data-testid=progress-text]")?.textContent, window.__e2eLive.frames.slice(-1)];`),
      },
    );
    const log = await session.execute("window.__e2eLive.stopped = true; return window.__e2eLive;");
    const loadAfter = loadavg()[0];

    // The engine's timeline: each output's modification time, just before its result was sent.
    const outputs = listFiles(outputDir).filter((path) => path.endsWith(".jpg"));
    assert.equal(outputs.length, FILES, "every picture has its output");
    const written = outputs.map((path) => statSync(path).mtimeMs).sort((a, b) => a - b);

    const frames = log.frames.map(([time, count, dialog]) => [time - offset, count, dialog]);
    const duringJob = (time) => time >= startedAt;
    const barDone = frames.find(([time, count]) => duringJob(time) && count >= FILES);
    assert.ok(barDone, `the bar reaches ${FILES}`);
    const endAt = barDone[0];
    const times = [startedAt, ...frames.map(([time]) => time).filter((time) => time > startedAt && time <= endAt)];
    const gaps = times.slice(1).map((time, i) => time - times[i]).sort((a, b) => a - b);
    const idleTimes = frames.map(([time]) => time).filter((time) => time < startedAt);
    const idleGaps = idleTimes.slice(1).map((time, i) => time - idleTimes[i]).sort((a, b) => a - b);

    // How long after each result was written the bar first painted a count that includes it.
    let lagWorst = 0;
    let lagWorstAt = 0;
    let frame = frames.findIndex(([time]) => duringJob(time));
    const lags = [];
    written.forEach((at, i) => {
      while (frame < frames.length && frames[frame][1] < i + 1) frame += 1;
      const lag = frame < frames.length ? Math.max(0, frames[frame][0] - at) : Infinity;
      lags.push(lag);
      if (lag > lagWorst) {
        lagWorst = lag;
        lagWorstAt = i + 1;
      }
    });
    lags.sort((a, b) => a - b);
    assert.ok(clickedAt < written[written.length - 1], "the click came while the job ran: its figure is the one during a job");
    const boxChange = boxChanges.filter(Boolean).reduce((latest, change) => (latest && latest.time >= change.time ? latest : change), undefined);
    assert.ok(backdropChange && boxChange, "the dialog's backdrop and box were seen on the screen");
    // The dialog is open once its box is on the screen. Without a graphics processor the window
    // is dimmed a frame later (with one it fades in): that figure is written beside it.
    const clickToPaint = boxChange.time - clickedAt;
    // The box came on the screen after boxChange.since and by boxChange.time, the dimmed window
    // likewise: the box at most this long before it.
    const boxAheadAtMost = backdropChange.time - boxChange.since;
    const clickToDom = opened[0] - offset - clickedAt;
    const clickHeard = log.clicks.map((time) => time - offset).find((time) => time >= clickedAt);

    const figures = {
      files: FILES,
      listed: round(listed),
      load: `${load.toFixed(1)} at the start, ${loadAfter.toFixed(1)} at the end`,
      idleMedian: round(quantile(idleGaps, 0.5)),
      median: round(quantile(gaps, 0.5)),
      p95: round(quantile(gaps, 0.95)),
      worst: round(gaps[gaps.length - 1]),
      frames: gaps.length,
      lagWorst: round(lagWorst),
      lagWorstAt,
      lagMedian: round(quantile(lags, 0.5)),
      clickToPaint: round(clickToPaint),
      clickToBackdrop: round(backdropChange.time - clickedAt),
      boxAhead: `${round(Math.max(0, backdropChange.since - boxChange.time))} to ${round(boxAheadAtMost)} ms`,
      clickToDom: round(clickToDom),
      clickHeard: clickHeard === undefined ? "never" : round(clickHeard - clickedAt),
      clickCommand: round(clickAnswered - clickedAt),
      firstOutput: round(written[0] - startedAt),
      lastOutput: round(written[written.length - 1] - startedAt),
      barDone: round(endAt - startedAt),
    };
    const report = [
      `${figures.files} pictures of ${WIDTH}x${HEIGHT} (PNG) to JPEG, program ${binary}`,
      `machine load ${figures.load}; listing took ${figures.listed} ms`,
      `frame interval during the job: median ${figures.median} ms, 95th percentile ${figures.p95} ms, worst ${figures.worst} ms over ${figures.frames} frames (idle median ${figures.idleMedian} ms)`,
      `bar count behind the written results: worst ${figures.lagWorst} ms (result ${figures.lagWorstAt}), median ${figures.lagMedian} ms`,
      `click on the about link to the dialog's box on the screen: ${figures.clickToPaint} ms (window dimmed after ${figures.clickToBackdrop} ms, the box ${figures.boxAhead} before it; in the page's frame after ${figures.clickToDom} ms, click event after ${figures.clickHeard} ms, driver answered after ${figures.clickCommand} ms)`,
      `job: first output after ${figures.firstOutput} ms, last after ${figures.lastOutput} ms; the bar showed ${FILES} after ${figures.barDone} ms`,
    ];
    for (const line of report) t.diagnostic(line);
    writeFileSync(join(env.screenshots, "job-1200-files.txt"), `${report.join("\n")}\n`);
    // Every frame, every output and every change of the watched pixels, for a look at where the
    // gaps fall.
    writeFileSync(
      join(env.screenshots, "job-1200-timeline.json"),
      JSON.stringify({
        startedAt,
        clickedAt,
        frames: frames.map(([time, count, dialog]) => [round(time - startedAt), count, dialog]),
        written: written.map((at) => round(at - startedAt)),
        screen: screenChanges.map(({ time, since, colours }) => [round(time - startedAt), round(since - startedAt), colours.map((colour) => colour.toString(16).padStart(6, "0"))]),
      }),
    );

    assert.ok(figures.median <= MEDIAN_FRAME_GAP_MS, `frames during the job at most ${MEDIAN_FRAME_GAP_MS} ms apart in the median: ${figures.median} ms`);
    assert.ok(figures.worst <= WORST_FRAME_GAP_MS, `no frame gap during the job above ${WORST_FRAME_GAP_MS} ms: worst ${figures.worst} ms`);
    if (!renderNode) {
      // Without a graphics processor the box is on the screen before the window is dimmed: not
      // after it, nor within a frame of it, which would make the two one paint. Only reads of
      // the screen held up for longer than a frame cannot tell.
      assert.ok(
        boxAheadAtMost > FRAME_MS,
        `without a graphics processor the box is on the screen a frame before the window is dimmed: at most ${round(boxAheadAtMost)} ms before`,
      );
    }
    assert.ok(figures.clickToPaint <= CLICK_TO_PAINT_MS, `the about box is painted within ${CLICK_TO_PAINT_MS} ms of the click: ${figures.clickToPaint} ms`);
    assert.ok(figures.lagWorst <= BAR_LAG_MS, `the bar's count is never more than ${BAR_LAG_MS} ms behind the results: ${figures.lagWorst} ms`);
    assert.ok(
      figures.barDone - figures.lastOutput <= FINAL_COUNT_MS,
      `the bar shows ${FILES} within ${FINAL_COUNT_MS} ms of the last result: after ${figures.barDone - figures.lastOutput} ms`,
    );
  });
});
