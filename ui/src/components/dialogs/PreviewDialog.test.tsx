import { fireEvent, render, screen, within } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ListEntry } from "../../lib/helpers";
import { dialog, flush, installDialogChannel } from "../../test/dialogs";
import { deferred, type FakeChannel } from "../../test/fakeChannel";
import { fileResult, listEntry } from "../../test/fixtures";
import { PreviewDialog } from "./PreviewDialog";

let channel: FakeChannel;

beforeEach(() => {
  channel = installDialogChannel();
});

describe("compare dialog", () => {
  const withResult = (extra: Parameters<typeof fileResult>[1] = {}) =>
    listEntry("/p/a.png", { id: "a", status: "done", result: fileResult("a", { outputPath: "/out/a.webp", format: "webp", width: 8, height: 6, inputSize: 1000, outputSize: 400, ...extra }) });

  function renderCompare(entry: ListEntry | null) {
    const onToast = vi.fn();
    const onClose = vi.fn();
    const view = render(<PreviewDialog entry={entry} onClose={onClose} onToast={onToast} />);
    return { onToast, onClose, show: (next: ListEntry | null) => view.rerender(<PreviewDialog entry={next} onClose={onClose} onToast={onToast} />) };
  }

  const canvas = (which: "original" | "output") => screen.getByTestId(`${which}-canvas`);
  const buttons = () => within(dialog("对比预览")).getAllByRole("button").map((b) => b.textContent);

  it("shows the original and the result side by side with their facts", async () => {
    renderCompare(withResult({ message: "已达目标体积" }));
    await flush();
    expect(channel.callsOf("files_preview").map((c) => c.args)).toEqual([
      { path: "/p/a.png", maxSize: 1400 },
      { path: "/out/a.webp", maxSize: 1400 },
    ]);
    expect(canvas("original").querySelector("img")?.getAttribute("src")).toBe("data:image/webp;base64,/p/a.png");
    expect(canvas("output").querySelector("img")?.getAttribute("src")).toBe("data:image/webp;base64,/out/a.webp");
    const captions = Array.from(dialog("对比预览").querySelectorAll(".pane-meta")).map((m) => m.textContent);
    expect(captions).toEqual(["1000 B · 10×10 · PNG", "400 B · 8×6 · WEBP"]);
    const facts = dialog("对比预览").querySelector(".compare-facts")!;
    expect(facts.querySelector(".saving-badge")?.textContent).toBe("节省 60%");
    expect(facts.textContent).toBe("节省 60%1000 B → 400 B质量 78已达目标体积");
    expect(buttons()).toEqual(["", "原图位置", "复制结果", "输出位置"]);
  });

  it("reveals the original and the output", async () => {
    renderCompare(withResult());
    fireEvent.click(screen.getByRole("button", { name: "原图位置" }));
    fireEvent.click(screen.getByRole("button", { name: "输出位置" }));
    await flush();
    expect(channel.callsOf("shell_show_item").map((c) => c.args)).toEqual([{ path: "/p/a.png" }, { path: "/out/a.webp" }]);
  });

  it.each([
    ["true", () => true, "已复制压缩后的图片", "ok"],
    ["false", () => false, "复制失败", "error"],
    ["a failed call", () => Promise.reject("no clipboard"), "复制失败", "error"],
  ])("copies the result and reports %s", async (_, answer, text, tone) => {
    channel.responders.clipboard_copy_image = answer;
    const { onToast } = renderCompare(withResult());
    fireEvent.click(screen.getByRole("button", { name: "复制结果" }));
    await flush();
    expect(channel.callsOf("clipboard_copy_image").map((c) => c.args)).toEqual([{ path: "/out/a.webp" }]);
    expect(onToast.mock.calls).toEqual([[text, tone]]);
  });

  it("for an entry without a result offers only the original's place", async () => {
    renderCompare(listEntry("/p/a.png"));
    await flush();
    expect(channel.callsOf("files_preview")).toHaveLength(1);
    expect(dialog("对比预览").querySelectorAll(".pane-meta")[1].textContent).toBe("—");
    expect(canvas("output").textContent).toBe("压缩完成后可查看对比");
    expect(dialog("对比预览").querySelector(".compare-facts")?.textContent).toBe("选择图片后可在这里查看前后对比");
    expect(buttons()).toEqual(["", "原图位置"]);
  });

  it("marks a result larger than its input in the warm colours", () => {
    renderCompare(withResult({ inputSize: 1000, outputSize: 1200, quality: 0 }));
    const badge = dialog("对比预览").querySelector(".saving-badge")!;
    expect(badge.textContent).toBe("体积未减小");
    expect(badge.className).toContain("warm");
    expect(dialog("对比预览").querySelector(".compare-facts")?.textContent).not.toContain("质量");
  });

  it("shows 载入中… while the original loads and the placeholders when the previews fail", async () => {
    const original = deferred<string>();
    channel.responders.files_preview = (args) => (args.path === "/p/a.png" ? original.promise : Promise.reject("no"));
    renderCompare(withResult());
    await flush();
    expect(canvas("original").textContent).toBe("载入中…");
    original.reject("decode failed");
    await flush();
    expect(canvas("original").textContent).toBe("无法预览");
    expect(canvas("output").textContent).toBe("结果不可预览");
  });

  // A large output answers long after its original, and the other way round: each side says
  // 载入中… until its own preview has answered.
  it.each([
    ["the original", "/p/a.png", "original", "output"],
    ["the result", "/out/a.webp", "output", "original"],
  ] as const)("keeps the other side loading when %s answers first", async (_, firstPath, first, second) => {
    const pending = new Map([
      ["/p/a.png", deferred<string>()],
      ["/out/a.webp", deferred<string>()],
    ]);
    channel.responders.files_preview = (args) => pending.get(String(args.path))!.promise;
    renderCompare(withResult());
    await flush();
    expect([canvas("original").textContent, canvas("output").textContent]).toEqual(["载入中…", "载入中…"]);

    pending.get(firstPath)!.resolve(`data:image/webp;base64,${firstPath}`);
    await flush();
    expect(canvas(first).querySelector("img")?.getAttribute("src")).toBe(`data:image/webp;base64,${firstPath}`);
    expect(canvas(second).textContent).toBe("载入中…");

    for (const d of pending.values()) d.reject("decode failed");
    await flush();
    expect(canvas(second).textContent).toBe(second === "original" ? "无法预览" : "结果不可预览");
  });

  it("says at once that a result without an output file cannot be shown", async () => {
    channel.responders.files_preview = () => new Promise(() => {});
    renderCompare(listEntry("/p/a.png", { id: "a", status: "error", result: fileResult("a", { ok: false, status: "error", outputPath: "", outputSize: 0 }) }));
    await flush();
    expect([canvas("original").textContent, canvas("output").textContent]).toEqual(["载入中…", "结果不可预览"]);
  });

  it("drops a preview that arrives after another entry is shown", async () => {
    const late = deferred<string>();
    channel.responders.files_preview = (args) => (args.path === "/p/a.png" ? late.promise : `data:image/webp;base64,${String(args.path)}`);
    const { show } = renderCompare(listEntry("/p/a.png", { id: "a" }));
    await flush();
    show(listEntry("/p/b.png", { id: "b" }));
    await flush();
    late.resolve("data:image/webp;base64,OLD");
    await flush();
    expect(canvas("original").querySelector("img")?.getAttribute("src")).toBe("data:image/webp;base64,/p/b.png");
    show(null);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows names and messages from outside as text", async () => {
    renderCompare({ ...withResult({ message: "<img src=x onerror=alert(1)>" }), name: "<b>a</b>.png" });
    await flush();
    const box = dialog("对比预览");
    expect(box.querySelector("h2")?.textContent).toBe("<b>a</b>.png");
    expect(box.querySelector(".compare-message")?.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(box.querySelector("b, .compare-message img")).toBeNull();
  });
});
