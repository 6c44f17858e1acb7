import { describe, expect, it } from "vitest";
import { fileResult, listEntry } from "../test/fixtures";
import { initialProgress, summaryFigures } from "./summary";

const done = (id: string, inputSize: number, outputSize: number) =>
  listEntry(`/p/${id}.png`, { id, status: "done", result: fileResult(id, { inputSize, outputSize }) });

describe("summary figures", () => {
  it("counts the checked entries before any job", () => {
    const entries = [listEntry("/p/a.png"), listEntry("/p/b.png", { enabled: false }), listEntry("/p/c.png", { supported: false })];
    const f = summaryFigures(entries, initialProgress);
    expect([f.totalCount, f.doneCount, f.processedCount, f.savingsShown, f.progressPercent]).toEqual([1, 0, 0, false, 0]);
  });

  it("follows the live counts while a job runs", () => {
    const f = summaryFigures([], { ...initialProgress, running: true, total: 200, processed: 29, failed: 2 });
    expect([f.totalCount, f.processedCount, f.failedCount, f.progressPercent]).toEqual([200, 29, 2, 15]);
  });

  it("sums finished entries, leaving out cancelled ones and failures before processing", () => {
    const entries = [
      done("a", 200, 171),
      listEntry("/p/b.png", { id: "b", status: "cancelled", result: fileResult("b", { ok: false, status: "cancelled", inputSize: 500, outputSize: 100 }) }),
      listEntry("/p/c.png", { id: "c", status: "error", result: fileResult("c", { ok: false, status: "error", outputSize: 0 }) }),
      listEntry("/p/d.png", { id: "d", status: "error", supported: false, enabled: false }),
    ];
    const f = summaryFigures(entries, { ...initialProgress, cancelled: true, total: 3, processed: 2 });
    expect(f).toMatchObject({ totalIn: 200, totalOut: 171, doneCount: 1, failedCount: 1, processedCount: 2, percent: 15, savedBytes: 29 });
    expect(f.totalCount).toBe(3);
  });
});

describe("summary figures after a job", () => {
  // Nine files from an earlier job (eight done, one failed); the last job took only "a".
  const earlier = [
    ...Array.from({ length: 8 }, (_, i) => done(`old${i}`, 1000, 100)),
    listEntry("/p/bad.png", { id: "bad", status: "error", result: fileResult("bad", { ok: false, status: "error", outputSize: 0 }) }),
  ];
  const lastJob = { ...initialProgress, total: 1, processed: 1, fileIds: ["a"] };

  it.each<[string, ReturnType<typeof listEntry>[], typeof lastJob, Record<string, number | boolean>]>([
    ["counts the job's own file only", [...earlier, done("a", 2000, 500)], lastJob, { totalCount: 1, doneCount: 1, failedCount: 0, processedCount: 1, totalIn: 2000, totalOut: 500 }],
    ["counts nothing done while the job's file runs", [...earlier, listEntry("/p/a.png", { id: "a", status: "running" })], { ...lastJob, running: true, processed: 0 }, { totalCount: 1, doneCount: 0, failedCount: 0, processedCount: 0, savingsShown: false }],
    ["leaves out a file added after the job", [done("a", 2000, 500), listEntry("/p/new.png", { id: "new" })], lastJob, { totalCount: 1, checkedCount: 2, doneCount: 1 }],
    ["drops a removed job file from the total", [done("a", 2000, 500)], { ...lastJob, total: 2, fileIds: ["a", "gone"] }, { totalCount: 1, doneCount: 1, progressPercent: 100 }],
    ["keeps the job's figures when its file is unchecked", [{ ...done("a", 2000, 500), enabled: false }], lastJob, { totalCount: 1, checkedCount: 0, doneCount: 1 }],
  ])("%s", (_, entries, progress, expected) => {
    const f = summaryFigures(entries, progress);
    expect(f).toMatchObject(expected);
    expect(f.doneCount + f.failedCount).toBeLessThanOrEqual(f.totalCount);
    expect(f.processedCount).toBeLessThanOrEqual(f.totalCount);
  });
});
