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
