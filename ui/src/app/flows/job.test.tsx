import { render } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AboutDialog } from "../../components/dialogs/AboutDialog";
import { defaultPreferences, normalizeOptions, type ListEntry } from "../../lib/helpers";
import { initialProgress, type JobProgress } from "../../lib/summary";
import { deferred, FakeChannel, installBridge } from "../../test/fakeChannel";
import { withFakeFrames } from "../../test/fakeDom";
import { fileResult, listEntry } from "../../test/fixtures";
import type { StartJobReply } from "../../types";
import type { Update } from "../useLiveState";
import type { ViewHandles } from "../viewState";
import { jobFlow } from "./job";

/** A setter that keeps its value in a ref and counts how often the value changed. */
function live<T>(initial: T) {
  const ref = { current: initial };
  const counter = { changes: 0 };
  const set = (next: Update<T>) => {
    const value = typeof next === "function" ? (next as (previous: T) => T)(ref.current) : next;
    if (value !== ref.current) counter.changes += 1;
    ref.current = value;
  };
  return { ref, set, counter };
}

/** The view as the flow sees it, without rendering anything. */
function fakeView(entries: ListEntry[]) {
  const list = live(entries);
  const progress = live<JobProgress>(initialProgress);
  const jobRunning = { current: false };
  const ignore = () => {};
  const view = {
    setEntries: list.set,
    entriesRef: list.ref,
    optionsRef: { current: { ...normalizeOptions(undefined), output: { ...normalizeOptions(undefined).output, dir: "/out" } } },
    livePreferences: { current: { ...defaultPreferences } },
    readingRef: { current: false },
    setLastOutputDir: ignore,
    lastOutputDirRef: { current: "" },
    setProgress: (next: Update<JobProgress>) => {
      progress.set(next);
      jobRunning.current = progress.ref.current.running;
    },
    progressRef: progress.ref,
    jobRunning,
    currentJobId: { current: null as string | null },
  } as unknown as ViewHandles;
  return { view, list, progress };
}

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe("job events", () => {
  let channel: FakeChannel;
  beforeEach(() => {
    channel = new FakeChannel();
    channel.responders.job_start = (args) => ({ ok: true, jobId: args.jobId });
    installBridge(channel);
  });

  async function running(count: number) {
    const entries = Array.from({ length: count }, (_, i) => listEntry(`/p/${i}.png`, { id: String(i) }));
    const fake = fakeView(entries);
    const flow = jobFlow(fake.view, () => {});
    flow.startBatch();
    await settle();
    const jobId = fake.view.currentJobId.current!;
    fake.list.counter.changes = 0;
    fake.progress.counter.changes = 0;
    return { ...fake, flow, jobId };
  }

  it("applies the file events of one batch to the list and the progress at once", async () => {
    const { flow, jobId, list, progress } = await running(1200);
    const before = list.ref.current;
    // One script of the shell: the starts and ends of 40 files, one of them failed.
    for (let i = 0; i < 40; i += 1) {
      flow.onFileStart({ jobId, id: String(i) });
      const failed = i === 7;
      flow.onFileDone({ jobId, result: fileResult(String(i), failed ? { ok: false, status: "error", message: "坏了" } : {}) });
    }
    flow.onFileStart({ jobId, id: "40" });
    expect(list.counter.changes).toBe(0);
    await settle();

    expect(list.counter.changes).toBe(1);
    expect(progress.counter.changes).toBe(1);
    expect(progress.ref.current).toMatchObject({ running: true, total: 1200, processed: 40, failed: 1 });
    const byId = new Map(list.ref.current.map((e) => [e.id, e]));
    expect(byId.get("0")?.status).toBe("done");
    expect(byId.get("7")).toMatchObject({ status: "error", error: "坏了" });
    expect(byId.get("40")?.status).toBe("running");
    expect(byId.get("41")?.status).toBe("idle");
    // Entries the batch did not touch stay the same objects, so their rows are not drawn again.
    expect(list.ref.current.slice(41).every((entry, i) => entry === before[41 + i])).toBe(true);
  });

  it("applies a batch's file events before its final event", async () => {
    const { flow, jobId, list, progress } = await running(3);
    const results = ["0", "1", "2"].map((id) => fileResult(id));
    for (const result of results) flow.onFileDone({ jobId, result });
    flow.onFinished({ jobId, results });
    // A late file event of the ended job changes nothing.
    flow.onFileDone({ jobId, result: fileResult("2", { ok: false, status: "error" }) });
    await settle();
    expect(progress.ref.current).toMatchObject({ running: false, processed: 3, failed: 0 });
    expect(list.ref.current.map((e) => e.status)).toEqual(["done", "done", "done"]);
  });

  // Painted without compositing, a change to the bar in the box's first frame is painted with it.
  it("holds the file events while a dialog's box comes on the screen", async () => {
    await withFakeFrames(async () => {
      const { flow, jobId, progress } = await running(10);
      render(<AboutDialog open version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={() => {}} />);
      flow.onFileDone({ jobId, result: fileResult("0") });
      await settle();
      const seen = [progress.ref.current.processed];
      for (let frame = 0; frame < 3; frame++) {
        vi.advanceTimersToNextFrame();
        await settle();
        seen.push(progress.ref.current.processed);
      }
      // Held through the box's own frame; let through once the window is dimmed (a frame later
      // here, where the fake frames run no microtasks between their callbacks).
      expect(seen.slice(0, 2)).toEqual([0, 0]);
      expect(seen[seen.length - 1]).toBe(1);
    });
  });

  // Held events are applied later: by then their job may have been refused and another started.
  it("drops the held file events of a job that is no longer the current one", async () => {
    await withFakeFrames(async () => {
      const { view, list, progress } = fakeView(["0", "1"].map((id) => listEntry(`/p/${id}.png`, { id })));
      const flow = jobFlow(view, () => {});
      render(<AboutDialog open version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={() => {}} />);
      const now = vi.spyOn(Date, "now").mockReturnValue(1000);
      const refusal = deferred<StartJobReply>();
      channel.responders.job_start = () => refusal.promise;
      flow.startBatch();
      await settle();
      const refused = view.currentJobId.current!;
      flow.onFileStart({ jobId: refused, id: "0" });
      flow.onFileDone({ jobId: refused, result: fileResult("0") });
      await settle();
      refusal.resolve({ ok: false, message: "无法开始处理" });
      await settle();

      now.mockReturnValue(2000);
      channel.responders.job_start = (args) => ({ ok: true, jobId: args.jobId });
      flow.startBatch();
      await settle();
      const current = view.currentJobId.current!;
      expect(current).not.toBe(refused);
      flow.onFileStart({ jobId: current, id: "1" });
      for (let frame = 0; frame < 3; frame++) {
        vi.advanceTimersToNextFrame();
        await settle();
      }
      now.mockRestore();

      expect(list.ref.current.map((e) => e.status)).toEqual(["idle", "running"]);
      expect(progress.ref.current).toMatchObject({ running: true, processed: 0, failed: 0 });
    });
  });
});
