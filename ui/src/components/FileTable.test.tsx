import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ListEntry } from "../lib/helpers";
import { FakeChannel, deferred, installBridge, type Deferred } from "../test/fakeChannel";
import { intersection } from "../test/fakeDom";
import { fileResult, listEntry } from "../test/fixtures";
import { FileTable } from "./FileTable";
import { rowWindow } from "./rowWindow";
import { EmptyState, ListToolbar } from "./MainArea";
import { StatusPill } from "./StatusPill";

let channel: FakeChannel;
let previews: Array<{ path: string; reply: Deferred<string> }>;

beforeEach(() => {
  channel = new FakeChannel();
  previews = [];
  channel.responders.files_preview = (args) => {
    const reply = deferred<string>();
    previews.push({ path: args.path as string, reply });
    return reply.promise;
  };
  installBridge(channel);
});

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

const settleMicrotasks = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });

function table(entries: ListEntry[], extra: Partial<Parameters<typeof FileTable>[0]> = {}) {
  const handlers = { onSelect: vi.fn(), onToggle: vi.fn(), onRemove: vi.fn() };
  const view = render(<FileTable entries={entries} selectedId={null} locked={false} {...handlers} {...extra} />);
  return { ...view, ...handlers };
}

function cellsOf(row: HTMLElement) {
  return within(row).getAllByRole("cell");
}

function rowOf(name: string) {
  return screen.getAllByRole("row").find((row) => row.querySelector(".file-name")?.textContent === name)!;
}

function onlyRow() {
  return screen.getAllByRole("row").find((row) => row.classList.contains("file-row"))!;
}

describe("file rows", () => {
  const cases: Array<[string, Partial<ListEntry>, { dims: string; output: string; saving: string; gauge?: string }]> = [
    ["no result yet", {}, { dims: "4000×3000", output: "—", saving: "—" }],
    [
      "a failed file",
      { status: "error", result: fileResult("a", { ok: false, status: "error", outputSize: 0, width: 0, height: 0, message: "处理失败：x" }) },
      { dims: "4000×3000", output: "—", saving: "—" },
    ],
    [
      "a result larger than its input",
      { status: "done", result: fileResult("a", { inputSize: 1000, outputSize: 1500, width: 4000, height: 3000 }) },
      { dims: "4000×3000", output: "1.5 KB", saving: "0%", gauge: "3%" },
    ],
    [
      "an input size of 0",
      { status: "done", result: fileResult("a", { inputSize: 0, outputSize: 700, width: 4000, height: 3000 }) },
      { dims: "4000×3000", output: "700 B", saving: "0%", gauge: "100%" },
    ],
    [
      "a resized result",
      { status: "done", result: fileResult("a", { inputSize: 200, outputSize: 171, width: 1920, height: 1440 }) },
      { dims: "4000×3000 → 1920×1440", output: "171 B", saving: "−15%", gauge: "15%" },
    ],
    [
      "a missed target size",
      { status: "size-missed", result: fileResult("a", { status: "size-missed", inputSize: 900000, outputSize: 512000, width: 4000, height: 3000 }) },
      { dims: "4000×3000", output: "500 KB *", saving: "−43%", gauge: "43%" },
    ],
  ];

  it.each(cases)("shows %s", (_label, extra, expected) => {
    table([listEntry("/p/a.jpg", { id: "a", width: 4000, height: 3000, size: 2048, ...extra })]);
    const cells = cellsOf(onlyRow());
    expect(cells[4].textContent).toBe(expected.dims);
    expect(cells[5].textContent).toBe("2.0 KB");
    expect(cells[6].textContent).toBe(expected.output);
    expect(within(cells[7]).getByText(expected.saving)).toBeTruthy();
    const fill = cells[7].querySelector<HTMLElement>(".gauge-fill");
    expect(fill?.style.width).toBe(expected.gauge);
  });

  it("shows an unreadable file with its error, a letter tile and no preview request", async () => {
    table([listEntry("/p/.hidden.png", { id: "a", name: ".hidden.png", supported: false, enabled: false, status: "error", error: "无法识别图片格式", format: "" })]);
    await flush();
    const row = onlyRow();
    expect(within(row).getAllByText("无法识别图片格式")).toHaveLength(1);
    expect(within(row).getByText("无法读取").closest(".pill")?.getAttribute("title")).toBe("无法识别图片格式");
    expect(row.querySelector(".thumb-letter")?.textContent).toBe(".");
    expect(row.querySelector(".badge")?.className).toBe("badge badge-other");
    expect(row.querySelector(".badge")?.textContent).toBe("—");
    expect(previews).toHaveLength(0);
  });

  it("renders outside texts as text, never as markup", () => {
    const name = '<img src=x onerror="window.__pwned=1">.png';
    table([listEntry(`/p/${name}`, { id: "a", name, dir: "<b>dir</b>", supported: true })]);
    const row = onlyRow();
    expect(row.querySelector(".file-name")?.textContent).toBe(name);
    expect(row.querySelector(".file-sub")?.textContent).toBe("<b>dir</b>");
    expect(row.querySelector("img, b")).toBeNull();
  });

  it("selects on a click or Enter but not through the checkbox or the action buttons", () => {
    const entry = listEntry("/p/a.png", { id: "a" });
    const { onSelect, onToggle, onRemove } = table([entry]);
    const row = onlyRow();
    fireEvent.click(within(row).getByText("a.png"));
    expect(onSelect).toHaveBeenCalledWith(entry);

    onSelect.mockClear();
    fireEvent.click(within(row).getByRole("checkbox", { name: "包含 a.png" }));
    fireEvent.keyDown(within(row).getByRole("checkbox"), { key: " " });
    expect(onToggle).toHaveBeenCalledWith("a");
    fireEvent.click(within(row).getByRole("button", { name: "移除" }));
    expect(onRemove).toHaveBeenCalledWith("a");
    expect(onSelect).not.toHaveBeenCalled();

    fireEvent.keyDown(row, { key: "Enter" });
    expect(onSelect).toHaveBeenCalledTimes(1);
  });

  it("keeps a drag that selects the name or the folder from opening the comparison", () => {
    const entry = listEntry("/p/a.png", { id: "a" });
    const { onSelect } = table([entry]);
    const name = onlyRow().querySelector(".file-name")!;
    fireEvent.mouseDown(name, { clientX: 200, clientY: 20 });
    window.getSelection()!.selectAllChildren(name);
    fireEvent.click(name, { clientX: 260, clientY: 20 });
    expect(onSelect).not.toHaveBeenCalled();

    // A plain click opens it, even while text stays selected from before.
    fireEvent.mouseDown(name, { clientX: 200, clientY: 20 });
    fireEvent.click(name, { clientX: 200, clientY: 20 });
    expect(onSelect).toHaveBeenCalledWith(entry);
    window.getSelection()!.removeAllRanges();
  });

  it("does nothing on a click while locked and disables the controls", () => {
    const { onSelect } = table([listEntry("/p/a.png", { id: "a" })], { locked: true });
    const row = onlyRow();
    fireEvent.click(row);
    expect(onSelect).not.toHaveBeenCalled();
    expect((within(row).getByRole("checkbox") as HTMLInputElement).disabled).toBe(true);
    expect(within(row).getAllByRole("button").every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});

describe("status pills", () => {
  it.each([
    ["running", false, "处理中"],
    ["done", true, "完成"],
    ["original", true, "保留原图"],
    ["size-missed", true, "最小结果"],
    ["error", true, "失败"],
    ["error", false, "无法读取"],
    ["skipped", true, "已跳过"],
    ["cancelled", true, "已取消"],
    ["idle", false, "等待"],
  ])("%s (result: %s) reads %s", (status, withResult, text) => {
    const entry = listEntry("/p/a.png", { status, result: withResult ? fileResult("a", { status }) : undefined });
    render(<StatusPill entry={entry} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("thumbnails in the table", () => {
  it("never has more than three previews in flight for 200 rows", async () => {
    const entries = Array.from({ length: 200 }, (_, i) => listEntry(`/p/${i}.png`, { id: String(i) }));
    table(entries);
    await flush();
    expect(previews).toHaveLength(3);
    expect(channel.calls.find((c) => c.name === "files_preview")?.args).toEqual({ path: "/p/0.png", maxSize: 128 });

    let answered = 0;
    let peak = 0;
    while (answered < previews.length) {
      peak = Math.max(peak, previews.length - answered);
      // Answer everything in flight, then let the queue refill.
      for (const { reply, path } of previews.slice(answered)) reply.resolve(`data:image/webp;base64,${path}`);
      answered = previews.length;
      await settleMicrotasks();
    }
    expect(peak).toBe(3);
    expect(previews.map((p) => p.path)).toEqual(entries.map((e) => e.path));
    await flush();
    expect(document.querySelectorAll(".thumb img")).toHaveLength(200);
  });

  it("asks only once a cell comes into view", async () => {
    intersection.autoVisible = false;
    table([listEntry("/p/a.png", { id: "a" })]);
    await flush();
    expect(previews).toHaveLength(0);
    expect(onlyRow().querySelector(".thumb")?.childElementCount).toBe(0);
    act(() => intersection.showAll());
    await flush();
    expect(previews).toHaveLength(1);
    expect(onlyRow().querySelector(".thumb .spinner")).not.toBeNull();
  });

  it("lets a removed row's preview finish and reuses it for a new row of the same path", async () => {
    const view = table([listEntry("/p/a.png", { id: "a" })]);
    await flush();
    expect(previews).toHaveLength(1);
    view.rerender(<FileTable entries={[]} selectedId={null} locked={false} onSelect={vi.fn()} onToggle={vi.fn()} onRemove={vi.fn()} />);
    previews[0].reply.resolve("data:image/webp;base64,AAAA");
    await flush();
    view.rerender(
      <FileTable entries={[listEntry("/p/a.png", { id: "b" })]} selectedId={null} locked={false} onSelect={vi.fn()} onToggle={vi.fn()} onRemove={vi.fn()} />,
    );
    expect(onlyRow().querySelector(".thumb img")?.getAttribute("src")).toBe("data:image/webp;base64,AAAA");
    await flush();
    expect(previews).toHaveLength(1);
  });

  it("falls back to the letter tile when the preview is empty", async () => {
    table([listEntry("/p/zebra.png", { id: "a", name: "zebra.png" })]);
    await flush();
    previews[0].reply.resolve("");
    await flush();
    expect(onlyRow().querySelector(".thumb-letter")?.textContent).toBe("Z");
  });
});

describe("a long list", () => {
  it.each([
    // count, scrollTop, view height, row height, margin → start, end
    [1200, 0, 640, 64, 10, 0, 20],
    [1200, 64 * 600 + 30, 640, 64, 10, 590, 621],
    [1200, 64 * 1190, 640, 64, 10, 1180, 1200],
    [5, 0, 640, 64, 10, 0, 5],
    [1200, 0, 0, 64, 10, 0, 1200],
    [1200, 500, 640, 0, 10, 0, 1200],
  ])("draws rows %s at %s in a view of %s px (rows of %s px, margin %s): %s to %s", (count, top, view, row, margin, start, end) => {
    expect(rowWindow(count, top, view, row, margin)).toEqual({ start, end });
  });

  describe("in a view ten rows high", () => {
    const owned = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
    beforeEach(() => {
      Object.defineProperty(HTMLElement.prototype, "clientHeight", {
        configurable: true,
        get(this: HTMLElement) {
          return this.classList.contains("file-body") ? 640 : 0;
        },
      });
    });
    afterEach(() => {
      if (owned) Object.defineProperty(HTMLElement.prototype, "clientHeight", owned);
      else delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
    });

    const drawn = () => [...document.querySelectorAll(".file-row .file-name")].map((name) => name.textContent);
    const spacers = () => [...document.querySelectorAll<HTMLElement>(".file-spacer")].map((spacer) => spacer.style.height);

    it("keeps only the rows in view and a margin in the page, and follows the scrolling", async () => {
      const entries = Array.from({ length: 1200 }, (_, i) => listEntry(`/p/${i}.png`, { id: String(i), name: `${i}.png` }));
      const view = table(entries);
      await flush();
      expect(drawn()).toEqual(Array.from({ length: 20 }, (_, i) => `${i}.png`));
      expect(spacers()).toEqual([`${1180 * 64}px`]);
      expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("1201");
      expect(rowOf("3.png").getAttribute("aria-rowindex")).toBe("5");

      const body = document.querySelector<HTMLElement>(".file-body")!;
      body.scrollTop = 600 * 64;
      await act(() => {
        body.dispatchEvent(new Event("scroll"));
      });
      expect(drawn()[0]).toBe("590.png");
      expect(drawn()).toContain("600.png");
      expect(drawn()).not.toContain("0.png");
      expect(spacers()).toEqual([`${590 * 64}px`, `${(1200 - 620) * 64}px`]);

      // A change to a row out of view draws nothing new; one in view shows at once.
      view.rerender(
        <FileTable
          entries={entries.map((e) => (e.id === "5" || e.id === "600" ? { ...e, status: "running" } : e))}
          selectedId={null}
          locked={true}
          onSelect={vi.fn()}
          onToggle={vi.fn()}
          onRemove={vi.fn()}
        />,
      );
      expect(drawn()[0]).toBe("590.png");
      expect(rowOf("600.png").classList.contains("running")).toBe(true);
    });
  });
});

describe("empty state and toolbar", () => {
  it("counts the entries and the checked ones", () => {
    const { container, rerender } = render(
      <ListToolbar count={3} checked={2} reading={false} running={false} onPickImages={vi.fn()} onPickFolder={vi.fn()} onClear={vi.fn()} />,
    );
    expect(container.querySelector(".list-count")?.textContent).toBe("待处理3张· 已勾选 2");
    rerender(<ListToolbar count={3} checked={3} reading={true} running={false} onPickImages={vi.fn()} onPickFolder={vi.fn()} onClear={vi.fn()} />);
    expect(container.querySelector(".list-count")?.textContent).toBe("待处理3张· 正在读取…");
    expect((screen.getByRole("button", { name: "图片" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "清空" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("picks images from the card and folders from its button alone", () => {
    const onPickImages = vi.fn();
    const onPickFolder = vi.fn();
    render(<EmptyState reading={false} onPickImages={onPickImages} onPickFolder={onPickFolder} />);
    fireEvent.click(screen.getByText("把图片拖到这里"));
    fireEvent.click(screen.getByRole("button", { name: "添加文件夹" }));
    expect(onPickImages).toHaveBeenCalledTimes(1);
    expect(onPickFolder).toHaveBeenCalledTimes(1);
  });
});
