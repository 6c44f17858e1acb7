// Thumbnails while a job keeps the processors busy: 40 camera photos are converted to AVIF, and
// meanwhile the list is scrolled from its end back to its top, as a user looking for a picture
// would. How long the rows then in view wait for their thumbnails goes to
// thumbnails-during-job.txt beside the screenshots, with the machine's load; the assertion holds
// a generous bound, as the run may share a loaded machine or a sanitizer build.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { endThroughDriver, env, replaceSettings, startThroughDriver } from "../lib/env.mjs";
import { listFiles } from "../lib/files.mjs";
import { waitFor, waitForDriver } from "../lib/webdriver.mjs";

const FILES = 40;
// A 12-megapixel camera frame. One photo, hard-linked under every name: each name is still a
// file of its own to the program, and the folder is written in a second.
const WIDTH = 4000;
const HEIGHT = 3000;
const UI_WAIT = 20_000;
// The bound the run asserts: far above what the rows take once they no longer wait behind the
// previews of the rows scrolled past (the goal, 2 s, is written beside the figures), below what
// they took before (half a minute and more on a loaded machine).
const THUMBNAILS_MS = 15_000;
const GOAL_MS = 2_000;

const folder = join(env.work, "camera");
const outputDir = join(env.work, "camera-out");
let program = null;
let session = null;
let restoreSettings = () => {};

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const names = Array.from({ length: FILES }, (_, i) => `camera-${String(i + 1).padStart(2, "0")}.jpg`);

function writePhotos() {
  mkdirSync(folder, { recursive: true });
  const original = join(folder, names[0]);
  execFileSync(env.cameraJpeg, [String(WIDTH), String(HEIGHT), "7", original]);
  for (const name of names.slice(1)) {
    try {
      linkSync(original, join(folder, name));
    } catch {
      copyFileSync(original, join(folder, name));
    }
  }
}

/** Processor time the program has used so far, in milliseconds (its threads together). */
function processorTime(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

/** [name, thumbnail shown] for each row in view. */
function rowsInView() {
  return session.execute(`
    const body = document.querySelector(".file-body").getBoundingClientRect();
    return [...document.querySelectorAll(".file-row")]
      .filter((row) => {
        const box = row.querySelector(".thumb").getBoundingClientRect();
        return box.bottom > body.top && box.top < body.bottom;
      })
      .map((row) => {
        const img = row.querySelector(".thumb img");
        return [row.querySelector(".file-name")?.textContent.trim() ?? "", !!img && img.complete && img.naturalWidth > 0];
      });`);
}

/** Waits until every row in view shows its thumbnail; gives when each first did, from `since`. */
async function thumbnailsInView(since, message) {
  const shown = new Map();
  let rows = [];
  await waitFor(
    async () => {
      rows = await rowsInView();
      const at = now();
      for (const [name, loaded] of rows) if (loaded && !shown.has(name)) shown.set(name, Math.round(at - since));
      return rows.length > 0 && rows.every(([name]) => shown.has(name));
    },
    { timeout: 120_000, interval: 50, message, detail: rowsInView },
  );
  return rows.map(([name]) => [name, shown.get(name)]);
}

describe("thumbnails come while a job keeps the processors busy", { timeout: 400_000 }, () => {
  before(async () => {
    await waitForDriver(env.webdriver);
    writePhotos();
    rmSync(outputDir, { recursive: true, force: true });
    restoreSettings = replaceSettings({
      options: { outputFormat: "avif", output: { mode: "custom", dir: outputDir } },
      preferences: { checkUpdateOnLaunch: false },
      theme: "light",
      window: { width: 1320, height: 860 },
    });
  });

  after(async () => {
    // A cancelled job ends once its files in hand are written: an AVIF photo can take seconds.
    if (program) await endThroughDriver(program, { timeout: 60_000 });
    program = session = null;
    restoreSettings();
    rmSync(folder, { recursive: true, force: true });
    rmSync(outputDir, { recursive: true, force: true });
  });

  test("the rows in view get theirs after a scroll during the job", { timeout: 380_000 }, async (t) => {
    program = await startThroughDriver([folder]);
    session = program.session;
    const [pid] = program.pids;

    const listCount = () => session.execute(`return document.querySelector(".list-count .num")?.textContent.trim() ?? "";`);
    await waitFor(async () => (await listCount()) === String(FILES), { timeout: 60_000, message: `${FILES} files listed`, detail: listCount });
    // Handed over on the command line, the list shows its end.
    await thumbnailsInView(now(), "the thumbnails at the list's end");
    assert.ok(!(await rowsInView()).some(([name]) => name === names[0]), "the first row is out of view");

    const start = await waitFor(() => session.findByText(".summary-actions .btn-primary", "开始压缩", { exact: true }), { timeout: UI_WAIT, message: "the start button" });
    const loadBefore = loadavg()[0];
    await start.click();
    const jobStarted = now();
    // The job's workers at work: the processor time the program takes from here on.
    await sleep(3_000);
    const busyFrom = [processorTime(pid), now()];

    // Up to the top as a wheel goes, a few rows a step, each step painted before the next.
    const scrolledAt = now();
    await session.executeAsync(`
      const done = arguments[0];
      const body = document.querySelector(".file-body");
      const step = () => {
        body.scrollTop = Math.max(0, body.scrollTop - 120);
        if (body.scrollTop === 0) requestAnimationFrame(() => done(true));
        else setTimeout(() => requestAnimationFrame(step), 40);
      };
      step();`);
    const atTop = now();
    const load = loadavg()[0];
    const inView = await thumbnailsInView(atTop, "the thumbnails at the list's top");
    const busy = (processorTime(pid) - busyFrom[0]) / (now() - busyFrom[1]);
    const outputs = listFiles(outputDir).filter((path) => path.endsWith(".avif")).length;
    const loadAfter = loadavg()[0];

    const firstThree = names.slice(0, 3).map((name) => inView.find(([shown]) => shown === name)?.[1]);
    assert.ok(firstThree.every((ms) => ms !== undefined), `rows 1-3 are in view at the top: ${JSON.stringify(inView)}`);
    const all = Math.max(...inView.map(([, ms]) => ms));
    const figures = [
      `${FILES} camera photos of ${WIDTH}x${HEIGHT} (baseline JPEG) to AVIF on ${cpus().length} processors, program ${env.binary}`,
      `machine load ${loadBefore.toFixed(1)} before the job, ${load.toFixed(1)} at the top, ${loadAfter.toFixed(1)} after the thumbnails; the program used ${busy.toFixed(1)} processors; ${outputs} outputs written by then`,
      `scrolled from the end to the top ${Math.round(scrolledAt - jobStarted)} ms into the job, in ${Math.round(atTop - scrolledAt)} ms`,
      `at the top, rows 1-3 showed their thumbnails after ${firstThree.join(", ")} ms, all ${inView.length} rows in view after ${all} ms (goal ${GOAL_MS} ms)`,
    ];
    for (const line of figures) t.diagnostic(line);
    writeFileSync(join(env.screenshots, "thumbnails-during-job.txt"), `${figures.join("\n")}\n`);

    // The job is cancelled; it ends once the files in hand are written.
    const cancel = await session.findByText(".summary-actions .btn-danger", "取消", { exact: true });
    if (cancel) await cancel.click();
    assert.ok(Math.max(...firstThree) <= THUMBNAILS_MS, `rows 1-3 have their thumbnails within ${THUMBNAILS_MS} ms: ${firstThree.join(", ")} ms`);
  });
});
