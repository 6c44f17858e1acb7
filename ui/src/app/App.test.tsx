import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultOptions } from "../lib/helpers";
import { FakeChannel, deferred, installBridge, type Responder } from "../test/fakeChannel";
import { systemTheme } from "../test/fakeDom";
import { contextMenuStatus, fileResult, inspected, linuxInfo } from "../test/fixtures";
import type { InspectEntry } from "../types";
import { App } from "./App";

let channel: FakeChannel;

const noUpdate = { ok: true, hasUpdate: false, message: "", editionName: "", editionNumber: 0, describe: "", editionForce: false, currentNumber: 106, versionName: "1.0.6" };

/** Lets replies, events and renders settle. */
async function flush() {
  // Effects run at the end of each act, and may start further replies.
  for (let round = 0; round < 3; round += 1) {
    await act(async () => {
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
    });
  }
}

/** An inspection that answers one entry per path it is given. */
function inspectEcho(extra: (path: string) => Partial<InspectEntry> = () => ({})): Responder {
  let call = 0;
  return (args) => {
    call += 1;
    return (args.paths as string[]).map((path, i) => inspected(path, { id: `${call}-${i}`, ...extra(path) }));
  };
}

async function startApp(responders: Record<string, Responder> = {}) {
  channel = new FakeChannel();
  channel.responders = {
    app_info: () => linuxInfo,
    settings_get: () => ({ preferences: { checkUpdateOnLaunch: false } }),
    settings_set: () => true,
    take_pending_paths: () => [],
    check_update: () => noUpdate,
    files_preview: () => "",
    files_inspect: inspectEcho(),
    job_start: (args) => ({ ok: true, jobId: args.jobId }),
    job_cancel: () => true,
    shell_open_path: () => true,
    context_menu_status: () => contextMenuStatus(),
    ...responders,
  };
  installBridge(channel);
  const view = render(<App />);
  await flush();
  return view;
}

async function emit(event: string, payload?: unknown) {
  await act(() => {
    channel.emit(event, payload);
  });
  await flush();
}

function toastText() {
  return screen.queryByRole("status")?.textContent ?? null;
}

function rows() {
  return screen.queryAllByRole("row").filter((row) => row.classList.contains("file-row"));
}

function rowOf(name: string) {
  return rows().find((row) => row.querySelector(".file-name")?.textContent === name)!;
}

async function click(element: Element) {
  await act(() => {
    fireEvent.click(element);
  });
  await flush();
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

afterEach(() => {
  vi.useRealTimers();
});

describe("start-up and saving", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  });

  it("normalises the stored settings, fills the output folder and saves exactly four keys once after 500 ms", async () => {
    await startApp({
      settings_get: () => ({
        options: { quality: 90, output: { suffix: "_s" }, future: 1 },
        theme: "blue",
        palette: "purple",
        preferences: { includeSubfolders: false, checkUpdateOnLaunch: false },
        window: { x: 1 },
      }),
    });
    await advance(499);
    expect(channel.callsOf("settings_set")).toHaveLength(0);
    await advance(1);
    const saves = channel.callsOf("settings_set");
    expect(saves).toHaveLength(1);
    expect(saves[0].args).toEqual({
      patch: {
        options: { ...defaultOptions, quality: 90, future: 1, output: { ...defaultOptions.output, suffix: "_s", dir: "/home/u/Pictures/Kelvanto" } },
        theme: "light",
        palette: "pink",
        preferences: { contextMenu: false, checkUpdateOnLaunch: false, includeSubfolders: false, openOutputWhenDone: false },
      },
    });
  });

  it("saves once, 500 ms after the last of several quick changes", async () => {
    await startApp();
    await advance(500);
    expect(channel.callsOf("settings_set")).toHaveLength(1);

    await click(screen.getByRole("button", { name: "切换深色模式" }));
    await advance(200);
    await click(screen.getByRole("button", { name: "原文件夹" }));
    await advance(200);
    await click(screen.getByRole("button", { name: "跟随系统" }));
    await advance(499);
    expect(channel.callsOf("settings_set")).toHaveLength(1);
    await advance(1);
    const saves = channel.callsOf("settings_set");
    expect(saves).toHaveLength(2);
    const patch = saves[1].args.patch as { theme: string; options: typeof defaultOptions };
    expect(patch.theme).toBe("system");
    expect(patch.options.output.mode).toBe("same");
  });

  it("reports a failed start-up, runs on the defaults and leaves the stored settings alone", async () => {
    await startApp({ app_info: () => Promise.reject("boom") });
    expect(toastText()).toBe("初始化失败，请重启应用");
    await click(screen.getByRole("button", { name: "切换深色模式" }));
    await advance(2000);
    expect(channel.callsOf("settings_set")).toHaveLength(0);
  });

  it.each([
    [{ path: "/c/settings.json.bad", movedAside: true }, "已另存为 /c/settings.json.bad，现使用默认设置"],
    [{ path: "/c/settings.json", movedAside: false }, "现使用默认设置；原文件 /c/settings.json 保持不变，本次的更改不会保存"],
    [{ path: 5, movedAside: true }, null],
    ["/c/settings.json.bad", null],
  ])("tells of the unreadable settings file %j the program names until closed, and not again after a reload", async (kept, line) => {
    // The program names the file in the first reply of its run only.
    let told = false;
    const settingsGet = () => {
      const reply = { preferences: { checkUpdateOnLaunch: false }, ...(told ? {} : { unreadableFile: kept }) };
      told = true;
      return reply;
    };
    const notice = () => screen.queryByRole("dialog", { name: "设置文件无法读取" });
    // Files handed over at start report themselves at once; the notice outlives that report.
    const first = await startApp({ settings_get: settingsGet, take_pending_paths: () => ["/p/a.png"] });
    await advance(5000);
    expect(notice()?.querySelector("p")?.textContent ?? null).toBe(line);
    await advance(500);
    expect(Object.keys(channel.callsOf("settings_set")[0].args.patch as object)).toEqual(["options", "theme", "palette", "preferences"]);
    if (line) {
      await click(within(notice()!).getByRole("button", { name: "知道了" }));
      expect(notice()).toBeNull();
    }
    first.unmount();

    await startApp({ settings_get: settingsGet });
    expect(notice()).toBeNull();
  });

  /** The open notice dialog's title and line, or null. */
  function noticeShown() {
    const box = document.querySelector(".layer-notice [role=dialog]");
    return box ? `${box.querySelector("h2")?.textContent} / ${box.querySelector("p")?.textContent}` : null;
  }

  async function closeNotice() {
    await click(within(document.querySelector<HTMLElement>(".layer-notice [role=dialog]")!).getByRole("button", { name: "知道了" }));
  }

  it.each([
    [
      "the program's answer",
      () => ({ ok: false, path: "/c/settings.json", message: "No space left on device (os error 28)" }),
      "设置无法保存 / 无法写入 /c/settings.json（No space left on device (os error 28)），更改暂未保存",
    ],
    ["a failed call", () => Promise.reject("settings lock"), "设置无法保存 / 无法写入设置文件，更改暂未保存"],
  ])("tells once of saves that did not reach the disk (%s), and keeps saving", async (_, failed, told) => {
    // Saved, then three saves that fail, then saved again.
    const replies = [() => true, failed, failed, failed, () => true];
    await startApp({ settings_set: () => replies[channel.callsOf("settings_set").length - 1]() });
    // The display mode's button, also under an open notice.
    const edit = async () => {
      await click(screen.getByRole("button", { name: /^(切换深色模式|跟随系统|切换浅色模式)$/, hidden: true }));
      await advance(500);
    };
    await advance(500);
    expect(noticeShown()).toBeNull();
    await edit();
    expect(noticeShown()).toBe(told);
    await edit();
    expect(noticeShown()).toBe(told);
    await closeNotice();
    expect(noticeShown()).toBeNull();
    await edit();
    await edit();
    expect(channel.callsOf("settings_set")).toHaveLength(5);
    expect(noticeShown()).toBeNull();
  });

  it.each([
    [true, ["设置文件无法读取", "设置无法保存"]],
    [false, ["设置文件无法读取"]],
  ])("after the notice of an unreadable settings file (moved aside: %s), tells of failed saves only if it did not", async (movedAside, titles) => {
    await startApp({
      settings_get: () => ({ preferences: { checkUpdateOnLaunch: false }, unreadableFile: { path: "/c/settings.json", movedAside } }),
      settings_set: () => ({ ok: false, path: "/c/settings.json", message: "Read-only file system (os error 30)" }),
    });
    await advance(500);
    const seen: string[] = [];
    for (let shown = noticeShown(); shown !== null; shown = noticeShown()) {
      seen.push(shown.split(" / ")[0]);
      await closeNotice();
    }
    expect(seen).toEqual(titles);
    await click(screen.getByRole("button", { name: "切换深色模式" }));
    await advance(500);
    expect(channel.callsOf("settings_set")).toHaveLength(2);
    expect(noticeShown()).toBeNull();
  });

  it("clears a notice after 4.2 s, and a newer notice gets its full time", async () => {
    await startApp({ files_inspect: () => [] });
    await emit("drag:drop", { paths: ["/p/a.png"] });
    expect(toastText()).toBe("没有找到可处理的图片");
    await advance(3000);
    await emit("drag:drop", { paths: ["/p/b.png"] });
    await advance(3000);
    expect(toastText()).toBe("没有找到可处理的图片");
    await advance(1200);
    expect(toastText()).toBeNull();
  });
});

describe("adding paths", () => {
  it("inspects dropped paths recursively by default and skips blank items", async () => {
    await startApp();
    await emit("drag:enter", { paths: [], x: 0, y: 0 });
    expect(screen.getByTestId("drop-overlay")).toBeTruthy();
    await emit("drag:drop", { paths: ["/p/a.png", "  ", "", "/p/dir"] });
    expect(screen.queryByTestId("drop-overlay")).toBeNull();
    expect(channel.callsOf("files_inspect").map((c) => c.args)).toEqual([{ paths: ["/p/a.png", "/p/dir"], recursive: true }]);
    expect(rows()).toHaveLength(2);
    expect(toastText()).toBeNull();

    await emit("drag:drop", { paths: [" ", ""] });
    expect(channel.callsOf("files_inspect")).toHaveLength(1);
  });

  it("follows the subfolder preference", async () => {
    await startApp({ settings_get: () => ({ preferences: { includeSubfolders: false, checkUpdateOnLaunch: false } }) });
    await emit("drag:drop", { paths: ["/p/dir"] });
    expect(channel.callsOf("files_inspect")[0].args.recursive).toBe(false);
  });

  it("tells how many paths from the shell were added and skipped", async () => {
    await startApp();
    await emit("drag:drop", { paths: ["/p/a.png"] });
    await emit("app:open-paths", ["/p/a.png", "/p/b.png", "/p/c.png"]);
    expect(toastText()).toBe("已加入 2 张，1 张已在列表中");
    expect(rows().map((row) => row.querySelector(".file-name")?.textContent)).toEqual(["a.png", "b.png", "c.png"]);

    await emit("app:open-paths", ["/p/b.png"]);
    expect(toastText()).toBe("这些图片已经在列表中");
    await emit("app:open-paths", ["/p/d.png"]);
    expect(toastText()).toBe("已加入 1 张图片");
  });

  it("adds the paths that waited for the page at start-up", async () => {
    await startApp({ take_pending_paths: () => ["/p/a.png", "/p/b.png"] });
    expect(rows()).toHaveLength(2);
    expect(toastText()).toBe("已加入 2 张图片");
  });

  it.each([
    ["win32", 1, "这些图片已经在列表中"],
    ["linux", 2, "已加入 1 张图片"],
  ])("on %s compares paths by the platform's case rule", async (platform, count, shellNotice) => {
    await startApp({ app_info: () => ({ ...linuxInfo, platform, pictures: "P" }) });
    await emit("drag:drop", { paths: ["/p/Photo.JPG"] });
    await emit("drag:drop", { paths: ["/p/photo.jpg"] });
    expect(rows()).toHaveLength(count);
    expect(toastText()).toBeNull();
    await emit("app:open-paths", ["/p/photo.jpg"]);
    expect(toastText()).toBe(platform === "win32" ? shellNotice : "这些图片已经在列表中");
  });

  it("reports an empty or failed inspection", async () => {
    await startApp({ files_inspect: () => [] });
    await emit("drag:drop", { paths: ["/p/notes.txt"] });
    expect(toastText()).toBe("没有找到可处理的图片");
    channel.responders.files_inspect = () => Promise.reject("x");
    await emit("drag:drop", { paths: ["/p/a.png"] });
    expect(toastText()).toBe("读取文件失败");
    expect(rows()).toHaveLength(0);
  });

  it("keeps overlapping inspections free of duplicates", async () => {
    const replies = [deferred<InspectEntry[]>(), deferred<InspectEntry[]>()];
    let n = 0;
    await startApp({ files_inspect: () => replies[n++].promise });
    await emit("drag:drop", { paths: ["/p/a.png"] });
    await emit("drag:drop", { paths: ["/p/a.png", "/p/b.png"] });
    expect((screen.getByRole("button", { name: "添加文件夹" }) as HTMLButtonElement).disabled).toBe(true);
    replies[1].resolve([inspected("/p/a.png", { id: "7-0" }), inspected("/p/b.png", { id: "7-1" })]);
    await flush();
    replies[0].resolve([inspected("/p/a.png", { id: "7-0" })]);
    await flush();
    expect(rows()).toHaveLength(2);
  });
});

describe("menu events", () => {
  it("opens the pickers and passes their answers on", async () => {
    await startApp({ dialog_pick_images: () => ["/p/a.png"], dialog_pick_folder: () => ["/p/dir"] });
    await emit("menu:add-files");
    await emit("menu:add-folder");
    expect(channel.callsOf("files_inspect").map((c) => c.args.paths)).toEqual([["/p/a.png"], ["/p/dir"]]);
  });

  it("opens the about box and the preferences dialog", async () => {
    await startApp();
    await emit("menu:about");
    expect(screen.getByRole("dialog", { name: "关于 Kelvanto" })).toBeTruthy();
    expect(screen.getByText("版本 1.0.6")).toBeTruthy();
    await emit("menu:settings");
    expect(screen.getByRole("dialog", { name: "设置" })).toBeTruthy();
    await act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("runs a manual update check that answers in the notice dialog and closes the about box", async () => {
    await startApp();
    await emit("menu:about");
    await emit("menu:check-update");
    expect(screen.queryByRole("dialog", { name: "关于 Kelvanto" })).toBeNull();
    const notice = screen.getByRole("dialog", { name: "当前已是最新版本" });
    expect(within(notice).getByText("当前版本 1.0.6")).toBeTruthy();
    await click(within(notice).getByRole("button", { name: "知道了" }));

    channel.responders.check_update = () => Promise.reject("offline");
    await emit("menu:check-update");
    const failed = screen.getByRole("dialog", { name: "检查更新失败" });
    expect(within(failed).getByText("检查更新失败，请稍后再试")).toBeTruthy();
  });

  it("ignores a second manual check while one is in flight", async () => {
    const reply = deferred<typeof noUpdate>();
    await startApp({ check_update: () => reply.promise });
    await emit("menu:check-update");
    await emit("menu:check-update");
    expect(channel.callsOf("check_update")).toHaveLength(1);
    reply.resolve(noUpdate);
    await flush();
    await emit("menu:check-update");
    expect(channel.callsOf("check_update")).toHaveLength(2);
  });

  it("ignores the pickers while a job runs", async () => {
    await startApp({ dialog_pick_images: () => ["/p/x.png"] });
    await emit("drag:drop", { paths: ["/p/a.png"] });
    await click(screen.getByRole("button", { name: "开始压缩" }));
    await emit("menu:add-files");
    expect(channel.callsOf("dialog_pick_images")).toHaveLength(0);
  });
});

describe("update offers", () => {
  const offer = { ...noUpdate, hasUpdate: true, editionName: "1.1.0", describe: "  <b>修复</b>\n<script>x()</script>  " };

  it("shows an automatic offer with its notes as plain text and closes it after the download page opened", async () => {
    await startApp({
      settings_get: () => ({}),
      check_update: () => offer,
      open_update: () => true,
    });
    const dialog = screen.getByRole("dialog", { name: "发现新版本" });
    expect(dialog.querySelector(".release-notes")?.textContent).toBe("<b>修复</b>\n<script>x()</script>");
    expect(dialog.querySelector("b, script")).toBeNull();
    await click(within(dialog).getByRole("button", { name: "立即下载" }));
    expect(toastText()).toBe("已在浏览器中打开下载页面");
    expect(screen.queryByRole("dialog", { name: "发现新版本" })).toBeNull();
  });

  it("keeps a forced offer open and reports a download page that cannot be opened", async () => {
    await startApp({
      settings_get: () => ({}),
      check_update: () => ({ ...offer, editionForce: true }),
      open_update: () => false,
    });
    const dialog = screen.getByRole("dialog", { name: "发现新版本" });
    expect(within(dialog).queryByRole("button", { name: "稍后" })).toBeNull();
    await act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    await click(within(dialog).getByRole("button", { name: "立即下载" }));
    expect(toastText()).toBe("无法打开下载地址");
    channel.responders.open_update = () => true;
    await click(within(dialog).getByRole("button", { name: "立即下载" }));
    expect(screen.getByRole("dialog", { name: "发现新版本" })).toBeTruthy();
  });

  it("checks at once when the launch check is switched on", async () => {
    await startApp();
    expect(channel.callsOf("check_update")).toHaveLength(0);
    await emit("menu:settings");
    await click(screen.getByRole("switch", { name: "启动时检查更新" }));
    expect(channel.callsOf("check_update")).toHaveLength(1);
    expect(screen.queryByRole("dialog", { name: "检查更新失败" })).toBeNull();
  });
});

describe("jobs", () => {
  async function withFiles(paths: string[], responders: Record<string, Responder> = {}) {
    await startApp({
      files_inspect: inspectEcho((path) => (path.includes("bad") ? { supported: false, error: "无法识别图片格式" } : {})),
      ...responders,
    });
    await emit("drag:drop", { paths });
  }

  const started = () => channel.callsOf("job_start")[0].args as { files: unknown[]; options: unknown; jobId: string };

  it("starts with the checked, readable files as job files and follows only its own events", async () => {
    await withFiles(["/p/a.png", "/p/b.png", "/p/bad.png"]);
    await click(within(rowOf("b.png")).getByRole("checkbox"));
    await click(screen.getByRole("button", { name: "开始压缩" }));

    const { files, options, jobId } = started();
    expect(jobId).toMatch(/^job-\d+$/);
    expect(files).toEqual([{ id: "1-0", path: "/p/a.png", rootDir: "/p", size: 1000, width: 10, height: 10 }]);
    expect(options).toEqual({ ...defaultOptions, output: { ...defaultOptions.output, dir: "/home/u/Pictures/Kelvanto" } });
    expect(screen.getByTestId("progress-text").textContent).toBe("处理中 0/1");

    await emit("job:file-start", { jobId: "job-other", id: "1-0" });
    expect(within(rowOf("a.png")).getByText("等待")).toBeTruthy();
    await emit("job:file-start", { jobId, id: "1-0" });
    expect(within(rowOf("a.png")).getByText("处理中")).toBeTruthy();

    await emit("job:file-done", { jobId: "job-other", result: fileResult("1-0", { status: "error", ok: false }) });
    expect(within(rowOf("a.png")).getByText("处理中")).toBeTruthy();
    const result = fileResult("1-0", { inputSize: 1000, outputSize: 400, outputPath: "/out/x/a.png" });
    await emit("job:file-done", { jobId, result });
    expect(within(rowOf("a.png")).getByText("完成")).toBeTruthy();
    expect(screen.getByTestId("progress-text").textContent).toBe("处理中 1/1");

    await emit("job:finished", { jobId, results: [result], durationMs: 10 });
    expect(toastText()).toBe("完成 1 张，共 600 B");
    expect(screen.getByRole("button", { name: "打开输出目录" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "重新压缩" })).toBeTruthy();
    expect(channel.callsOf("shell_open_path")).toHaveLength(0);

    await click(screen.getByRole("button", { name: "打开输出目录" }));
    expect(channel.callsOf("shell_open_path")[0].args).toEqual({ path: "/out/x" });
  });

  it("cancels and keeps what was done", async () => {
    await withFiles(["/p/a.png", "/p/b.png"]);
    await click(screen.getByRole("button", { name: "开始压缩" }));
    const { jobId } = started();
    await click(screen.getByRole("button", { name: "取消" }));
    expect(channel.callsOf("job_cancel")).toHaveLength(1);
    expect((screen.getByRole("button", { name: "取消中…" }) as HTMLButtonElement).disabled).toBe(true);

    await emit("job:cancelled", {
      jobId,
      results: [fileResult("1-0"), fileResult("1-1", { ok: false, status: "cancelled", outputSize: 0 })],
      durationMs: 3,
    });
    expect(toastText()).toBe("已取消，已完成的结果均已保存");
    expect(within(rowOf("b.png")).getByText("已取消")).toBeTruthy();
    expect(screen.getByTestId("progress-text").textContent).toBe("已取消 · 完成 1/2");
  });

  it("says while the job waits for the previous one to end, for its own events only", async () => {
    await withFiles(["/p/a.png", "/p/b.png"]);
    await click(screen.getByRole("button", { name: "开始压缩" }));
    const first = started().jobId;
    const text = () => screen.getByTestId("progress-text").textContent;
    await emit("job:waiting", { jobId: "job-other", waiting: true });
    expect(text()).toBe("处理中 0/2");
    await emit("job:waiting", { jobId: first, waiting: true });
    expect(text()).toBe("等待上一个任务结束…");
    await emit("job:waiting", { jobId: first, waiting: false });
    expect(text()).toBe("处理中 0/2");

    await emit("job:waiting", { jobId: first, waiting: true });
    await click(screen.getByRole("button", { name: "取消" }));
    expect(text()).toBe("正在取消…");
    await emit("job:cancelled", { jobId: first, results: [], durationMs: 1 });
    expect(text()).toBe("已取消 · 完成 0/2");
    // The ended job's wait is not the next job's.
    await emit("job:waiting", { jobId: first, waiting: true });
    await click(screen.getByRole("button", { name: "开始压缩" }));
    expect(text()).toBe("处理中 0/2");
  });

  it("shows a refused start and goes back to idle", async () => {
    await withFiles(["/p/a.png"], { job_start: () => ({ ok: false, message: "没有可处理的图片" }) });
    await click(screen.getByRole("button", { name: "开始压缩" }));
    expect(toastText()).toBe("没有可处理的图片");
    expect(screen.getByRole("button", { name: "开始压缩" })).toBeTruthy();

    channel.responders.job_start = () => Promise.reject("invalid args");
    await click(screen.getByRole("button", { name: "开始压缩" }));
    expect(toastText()).toBe("无法开始处理");
    // The refused job's events find no current job.
    const { jobId } = started();
    await emit("job:finished", { jobId, results: [fileResult("1-0")], durationMs: 1 });
    expect(toastText()).toBe("无法开始处理");
  });

  it("sums the finished job: failures, nothing saved, and opening the output folder", async () => {
    await withFiles(["/p/a.png", "/p/b.png", "/p/c.png"], {
      settings_get: () => ({ preferences: { openOutputWhenDone: true, checkUpdateOnLaunch: false } }),
    });
    await click(screen.getByRole("button", { name: "开始压缩" }));
    let { jobId } = started();
    const originals = ["1-0", "1-1", "1-2"].map((id) => fileResult(id, { status: "original", inputSize: 500, outputSize: 500, outputPath: `/p/${id}.png` }));
    await emit("job:finished", { jobId, results: originals, durationMs: 1 });
    // Nothing saved: the notice gives no total rather than "，共 —".
    expect(toastText()).toBe("完成 3 张");
    expect(channel.callsOf("shell_open_path").map((c) => c.args.path)).toEqual(["/p"]);

    await click(screen.getByRole("button", { name: "重新压缩" }));
    jobId = (channel.callsOf("job_start")[1].args as { jobId: string }).jobId;
    const mixed = [
      fileResult("1-0", { inputSize: 3000, outputSize: 1000 }),
      fileResult("1-1", { ok: false, status: "error", message: "处理失败：坏", outputSize: 0, outputPath: "" }),
      fileResult("1-2", { inputSize: 1000, outputSize: 976 }),
    ];
    await emit("job:finished", { jobId, results: mixed, durationMs: 1 });
    expect(toastText()).toBe("完成 2 张，1 张失败，共 2.0 KB");
    expect(screen.getByRole("status").className).toContain("toast-error");
    expect(within(rowOf("b.png")).getByText("失败").closest(".pill")?.getAttribute("title")).toBe("处理失败：坏");
  });

  it("sums only the last job's files once an earlier job left results on others", async () => {
    const names = Array.from({ length: 9 }, (_, i) => `/p/${i}.png`);
    await withFiles(names);
    await click(screen.getByRole("button", { name: "开始压缩" }));
    const first = started().jobId;
    const results = names.map((_, i) =>
      i === 8 ? fileResult(`1-${i}`, { ok: false, status: "error", outputSize: 0, outputPath: "" }) : fileResult(`1-${i}`, { inputSize: 1000, outputSize: 300 }),
    );
    await emit("job:finished", { jobId: first, results, durationMs: 1 });
    expect(screen.getByTestId("count-figure").textContent).toBe("9/ 9");
    expect(screen.getByTestId("progress-text").textContent).toBe("完成 · 1 个失败");

    // Only the first file goes into the next job.
    for (let i = 1; i < 9; i += 1) await click(within(rowOf(`${i}.png`)).getByRole("checkbox"));
    await click(screen.getByRole("button", { name: "重新压缩" }));
    const second = (channel.callsOf("job_start")[1].args as { jobId: string; files: unknown[] }).jobId;
    expect(screen.getByTestId("count-figure").textContent).toBe("0/ 1");
    await emit("job:finished", { jobId: second, results: [fileResult("1-0", { inputSize: 2000, outputSize: 500 })], durationMs: 1 });

    expect(screen.getByTestId("count-figure").textContent).toBe("1/ 1");
    expect(screen.getByTestId("progress-text").textContent).toBe("完成");
    expect(screen.getByTestId("saved-figure").textContent).toBe("1.5 KB75%");
    expect(screen.getByTestId("progress-fill").style.width).toBe("100%");

    // Unchecking the job's file afterwards leaves its figures, but nothing to start.
    await click(within(rowOf("0.png")).getByRole("checkbox"));
    expect(screen.getByTestId("count-figure").textContent).toBe("1/ 1");
    expect((screen.getByRole("button", { name: "重新压缩" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("ends on a job error with its message", async () => {
    await withFiles(["/p/a.png"]);
    await click(screen.getByRole("button", { name: "开始压缩" }));
    await emit("job:error", { jobId: started().jobId, message: "" });
    expect(toastText()).toBe("处理失败");
    expect(screen.getByRole("button", { name: "开始压缩" })).toBeTruthy();
  });

  it("asks for an output folder first when none is set", async () => {
    await startApp({ app_info: () => Promise.reject("x") });
    await emit("drag:drop", { paths: ["/p/a.png"] });
    await click(screen.getByRole("button", { name: "开始压缩" }));
    expect(toastText()).toBe("请先选择输出文件夹");
    expect(channel.callsOf("job_start")).toHaveLength(0);
  });

  it("does not start while an inspection is in flight", async () => {
    const late = deferred<InspectEntry[]>();
    await withFiles(["/p/a.png"]);
    channel.responders.files_inspect = () => late.promise;
    await emit("drag:drop", { paths: ["/p/b.png"] });
    await click(screen.getByRole("button", { name: "开始压缩" }));
    expect(channel.callsOf("job_start")).toHaveLength(0);
  });
});

describe("list operations", () => {
  it("asks before clearing the list and clears only on the first button", async () => {
    const answers = [1, 0];
    await startApp({ dialog_confirm: () => answers.shift() });
    await emit("drag:drop", { paths: ["/p/a.png", "/p/b.png"] });
    await click(screen.getByRole("button", { name: "清空" }));
    expect(channel.callsOf("dialog_confirm")[0].args).toEqual({
      payload: {
        type: "question",
        title: "清空列表",
        message: "确定移除列表中的 2 张图片吗？",
        detail: "只是从列表移除，不会删除任何文件。",
        buttons: ["清空列表", "取消"],
      },
    });
    expect(rows()).toHaveLength(2);
    await click(screen.getByRole("button", { name: "清空" }));
    expect(rows()).toHaveLength(0);
    expect(screen.getByText("把图片拖到这里")).toBeTruthy();
  });

  it("closes the compare dialog of a removed entry", async () => {
    await startApp();
    await emit("drag:drop", { paths: ["/p/a.png"] });
    await click(rowOf("a.png"));
    expect(screen.getByRole("dialog", { name: "对比预览" })).toBeTruthy();
    await click(within(rowOf("a.png")).getByRole("button", { name: "移除" }));
    expect(screen.queryByRole("dialog", { name: "对比预览" })).toBeNull();
  });

  it("restores the default options but keeps the output folder, and takes a picked folder", async () => {
    await startApp({ dialog_pick_output: () => "/mnt/out" });
    await click(screen.getByRole("button", { name: "/home/u/Pictures/Kelvanto" }));
    expect(screen.getByRole("button", { name: "/mnt/out" }).getAttribute("title")).toBe("/mnt/out");
    await click(screen.getByRole("button", { name: "原文件夹" }));
    await click(screen.getByRole("button", { name: "高清 90" }));
    expect(screen.queryByRole("button", { name: "/mnt/out" })).toBeNull();
    await click(screen.getByRole("button", { name: "恢复默认" }));
    expect(toastText()).toBe("已恢复默认设置");
    expect(screen.getByRole("button", { name: "指定文件夹" }).className).toBe("active");
    expect(screen.getByRole("button", { name: "均衡 78" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "/mnt/out" })).toBeTruthy();
  });
});

describe("the Explorer verb switch", () => {
  const status = contextMenuStatus({ installed: true });

  it("follows the reply and reports it", async () => {
    await startApp({ context_menu_set: (args) => ({ ...status, installed: args.enabled }) });
    await emit("menu:settings");
    const box = screen.getByRole("switch", { name: "右键菜单「用墨简压缩图片」" }) as HTMLInputElement;
    await click(box);
    expect(channel.callsOf("context_menu_set")[0].args).toEqual({ enabled: true });
    expect(toastText()).toBe("已添加系统右键菜单");
    expect(box.checked).toBe(true);
  });

  it("falls back to the old value when the call fails, and shows a refusal's message", async () => {
    await startApp({ context_menu_set: () => Promise.reject("x") });
    await emit("menu:settings");
    const box = screen.getByRole("switch", { name: "右键菜单「用墨简压缩图片」" }) as HTMLInputElement;
    await click(box);
    expect(toastText()).toBe("无法修改右键菜单");
    expect(box.checked).toBe(false);

    channel.responders.context_menu_set = () => ({ ...status, ok: false, installed: false, message: "无法写入注册表：拒绝访问" });
    await click(box);
    expect(toastText()).toBe("无法写入注册表：拒绝访问");
    expect(screen.getByRole("status").className).toContain("toast-error");
    expect(box.checked).toBe(false);
  });
});

describe("themes in the view", () => {
  const root = () => document.documentElement;

  it("follows the system while the mode is system, and only then", async () => {
    systemTheme.dark = true;
    await startApp({ settings_get: () => ({ theme: "system", palette: "system", preferences: { checkUpdateOnLaunch: false } }) });
    expect(root().getAttribute("data-theme")).toBe("dark");
    expect(root().getAttribute("data-palette")).toBe("system");
    await act(() => {
      systemTheme.set(false);
    });
    expect(root().getAttribute("data-theme")).toBe("light");

    // system → light → dark through the top bar's button.
    await click(screen.getByRole("button", { name: "切换浅色模式" }));
    await click(screen.getByRole("button", { name: "切换深色模式" }));
    expect(root().getAttribute("data-theme")).toBe("dark");
    await act(() => {
      systemTheme.set(true);
    });
    await act(() => {
      systemTheme.set(false);
    });
    expect(root().getAttribute("data-theme")).toBe("dark");
    expect(root().style.colorScheme).toBe("dark");
  });

  it("cycles light, dark and system with the top bar's button, which names the next mode", async () => {
    await startApp();
    const seen: Array<[string | null, string | null]> = [];
    for (let i = 0; i < 4; i += 1) {
      const button = screen.getByRole("button", { name: /^(切换深色模式|跟随系统|切换浅色模式)$/ });
      seen.push([root().getAttribute("data-theme"), button.getAttribute("title")]);
      await click(button);
    }
    // The system is light here, so the mode that follows it paints light.
    expect(seen).toEqual([
      ["light", "切换深色模式"],
      ["dark", "跟随系统"],
      ["light", "切换浅色模式"],
      ["light", "切换深色模式"],
    ]);
  });

  it("switches the palette from the preferences dialog", async () => {
    await startApp();
    await emit("menu:settings");
    await click(screen.getByRole("button", { name: "蓝色" }));
    expect(root().getAttribute("data-palette")).toBe("blue");
  });
});

describe("notices and dialogs in the view", () => {
  async function finishedJob(result: Parameters<typeof fileResult>[1] = {}) {
    await startApp({ clipboard_copy_image: () => true });
    await emit("drag:drop", { paths: ["/p/a.png"] });
    await click(screen.getByRole("button", { name: "开始压缩" }));
    const { jobId } = channel.callsOf("job_start")[0].args as { jobId: string };
    await emit("job:finished", { jobId, results: [fileResult("1-0", { outputPath: "/out/a.png", ...result })], durationMs: 1 });
  }

  it("keeps a notice from the compare dialog hidden while it is open, then shows the rest of its time", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    await finishedJob();
    await click(rowOf("a.png"));
    await click(screen.getByRole("button", { name: "复制结果" }));
    expect(channel.callsOf("clipboard_copy_image")[0].args).toEqual({ path: "/out/a.png" });
    expect(toastText()).toBeNull();
    await advance(3000);
    await act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(toastText()).toBe("已复制压缩后的图片");
    await advance(1199);
    expect(toastText()).toBe("已复制压缩后的图片");
    await advance(1);
    expect(toastText()).toBeNull();
  });

  it("closes the preferences dialog and the compare dialog under it with one Escape, and the focus goes back to the row", async () => {
    await finishedJob();
    rowOf("a.png").focus();
    await click(rowOf("a.png"));
    expect(screen.getByRole("dialog", { name: "对比预览" }).contains(document.activeElement)).toBe(true);
    await emit("menu:settings");
    expect(screen.getByRole("dialog", { name: "设置" }).contains(document.activeElement)).toBe(true);
    await act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(rowOf("a.png"));
  });

  it("tells a job whose outputs grew without a dangling total, and shows the growth as a dash and a negative percentage", async () => {
    await finishedJob({ status: "done", inputSize: 1000, outputSize: 1200 });
    expect(toastText()).toBe("完成 1 张");
    const saved = screen.getByTestId("saved-figure");
    expect(saved.firstChild?.textContent).toBe("—");
    expect(saved.querySelector(".figure-percent")?.textContent).toBe("-20%");
  });

  it("opens the preferences dialog from the panel and gives the focus back to its link", async () => {
    await startApp();
    const link = screen.getByRole("button", { name: "设置" });
    link.focus();
    await click(link);
    expect(channel.callsOf("context_menu_status")).toHaveLength(1);
    await click(screen.getByRole("button", { name: "完成" }));
    expect(screen.queryByRole("dialog", { name: "设置" })).toBeNull();
    expect(document.activeElement).toBe(link);
  });
});
