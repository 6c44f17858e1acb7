import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import type { ListEntry } from "../lib/helpers";
import { initialProgress, summaryFigures, type JobProgress } from "../lib/summary";
import { fileResult, listEntry } from "../test/fixtures";
import { SummaryBar } from "./SummaryBar";

const idle = (n: number) => Array.from({ length: n }, (_, i) => listEntry(`/p/${i}.png`, { id: `e${i}` }));

function finished(id: string, status: string, inputSize: number, outputSize: number): ListEntry {
  const ok = status !== "error" && status !== "cancelled";
  return listEntry(`/p/${id}.png`, { id, status, result: fileResult(id, { ok, status, inputSize, outputSize }) });
}

function renderBar(entries: ListEntry[], progress: Partial<JobProgress> = {}, lastOutputDir = "") {
  const p = { ...initialProgress, ...progress };
  const handlers = { onStart: vi.fn(), onCancel: vi.fn(), onOpenOutput: vi.fn() };
  render(
    <SummaryBar
      figures={summaryFigures(entries, p)}
      running={p.running}
      cancelling={p.cancelling}
      cancelled={p.cancelled}
      waiting={p.waiting}
      lastOutputDir={lastOutputDir}
      {...handlers}
    />,
  );
  return handlers;
}

const stateText = () => screen.getByTestId("progress-text").textContent;
const fill = () => screen.getByTestId("progress-fill");
const count = () => screen.getByTestId("count-figure").textContent;
const buttonOf = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("summary bar states", () => {
  it("is ready with five checked entries and starts a job", () => {
    const handlers = renderBar(idle(5));
    expect(stateText()).toBe("就绪");
    expect(count()).toBe("0/ 5");
    expect(screen.getByTestId("saved-figure").textContent).toBe("—");
    expect(screen.getByText("节省")).toBeTruthy();
    expect(fill().style.width).toBe("0%");
    expect(screen.getByTestId("progress-text").parentElement?.getAttribute("aria-hidden")).toBe("true");
    fireEvent.click(buttonOf("开始压缩"));
    expect(handlers.onStart).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("button", { name: "打开输出目录" })).toBeNull();
  });

  it("cannot start without a checked entry", () => {
    renderBar([listEntry("/p/a.png", { enabled: false })]);
    expect(buttonOf("开始压缩").disabled).toBe(true);
  });

  it.each([
    [{ total: 10, processed: 0 }, "处理中 0/10", "0%"],
    [{ total: 10, processed: 3 }, "处理中 3/10", "30%"],
    [{ total: 200, processed: 1 }, "处理中 1/200", "3%"],
    [{ total: 10, processed: 4, failed: 1 }, "处理中 4/10 · 1 个失败", "40%"],
    [{ total: 10, processed: 4, cancelling: true }, "正在取消…", "40%"],
    [{ total: 10, processed: 0, waiting: true }, "等待上一个任务结束…", "0%"],
    [{ total: 10, processed: 0, waiting: true, cancelling: true }, "正在取消…", "0%"],
  ])("while running %o reads %s with the bar at %s", (progress, text, width) => {
    renderBar([], { running: true, ...progress });
    expect(stateText()).toBe(text);
    expect(fill().style.width).toBe(width);
    expect(screen.getByTestId("progress-text").parentElement?.hasAttribute("aria-hidden")).toBe(false);
  });

  it("offers cancelling while running, and nothing more once asked", () => {
    const handlers = renderBar(idle(2), { running: true, total: 2 }, "/out");
    expect(buttonOf("打开输出目录").disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "开始压缩" })).toBeNull();
    fireEvent.click(buttonOf("取消"));
    expect(handlers.onCancel).toHaveBeenCalledTimes(1);
    cleanup();
    renderBar(idle(2), { running: true, total: 2, cancelling: true });
    expect(buttonOf("取消中…").disabled).toBe(true);
  });

  it("after a job cancelled at four of ten reads 已取消 · 完成 4/10", () => {
    const entries = [
      ...["a", "b", "c", "d"].map((id) => finished(id, "done", 1000, 500)),
      ...["e", "f", "g", "h", "i", "j"].map((id) => finished(id, "cancelled", 1000, 0)),
    ];
    renderBar(entries, { cancelled: true, total: 10, processed: 4 });
    expect(stateText()).toBe("已取消 · 完成 4/10");
  });

  it("after ten with two failures shows the totals, the warm bar and 重新压缩", () => {
    const entries = [
      ...Array.from({ length: 8 }, (_, i) => finished(`ok${i}`, "done", 2048, 1024)),
      finished("x", "error", 2048, 0),
      finished("y", "error", 2048, 0),
    ];
    const handlers = renderBar(entries, {}, "/out");
    expect(stateText()).toBe("完成 · 2 个失败");
    expect(fill().className).toContain("warn");
    expect(fill().style.width).toBe("100%");
    expect(screen.getByText("累计节省")).toBeTruthy();
    const saved = screen.getByTestId("saved-figure");
    expect(saved.firstChild?.textContent).toBe("8.0 KB");
    expect(saved.querySelector(".figure-percent")?.textContent).toBe("50%");
    expect(screen.getByText("16.0 KB")).toBeTruthy();
    expect(count()).toBe("10/ 10");
    fireEvent.click(buttonOf("打开输出目录"));
    fireEvent.click(buttonOf("重新压缩"));
    expect([handlers.onOpenOutput.mock.calls.length, handlers.onStart.mock.calls.length]).toEqual([1, 1]);
  });

  it("after every file failed shows no savings and still offers 开始压缩", () => {
    renderBar(Array.from({ length: 10 }, (_, i) => finished(`x${i}`, "error", 1000, 0)));
    expect(stateText()).toBe("就绪 · 10 个失败");
    expect(screen.getByTestId("saved-figure").textContent).toBe("—");
    expect(fill().style.width).toBe("0%");
    expect(buttonOf("开始压缩")).toBeTruthy();
  });

  it.each([
    ["grew", [[1_000_000, 2_130_000], [1_500_000, 3_200_000]], "-113%", true],
    ["stayed the same", [[500, 500]], "0%", false],
  ])("shows a dash and the percentage when the outputs %s", (_, sizes, percent, warm) => {
    renderBar(sizes.map(([input, output], i) => finished(`f${i}`, "original", input, output)));
    const saved = screen.getByTestId("saved-figure");
    expect(screen.getByText("累计节省")).toBeTruthy();
    expect(saved.firstChild?.textContent).toBe("—");
    expect(saved.querySelector(".figure-percent")?.textContent).toBe(percent);
    expect(saved.querySelector(".figure-percent")?.classList.contains("warm")).toBe(warm);
    expect(stateText()).toBe("完成");
  });
});
