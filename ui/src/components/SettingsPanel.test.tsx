import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { describe, expect, it, vi } from "vitest";
import { normalizeOptions } from "../lib/helpers";
import type { JobOptions } from "../types";
import { SettingsPanel, type SettingsPanelProps } from "./SettingsPanel";

type Stored = Omit<Partial<JobOptions>, "resize" | "output"> & { resize?: Partial<JobOptions["resize"]>; output?: Partial<JobOptions["output"]> };
type Patch = ["options" | "resize" | "output", Record<string, unknown>];

/**
 * The panel inside a stand-in for the view: patches are recorded and merged
 * the way the view merges them, so the panel shows what it has changed.
 */
function renderPanel(stored: Stored = {}, extra: Partial<SettingsPanelProps> = {}) {
  const patches: Patch[] = [];
  const state = { options: normalizeOptions(stored) };
  const handlers = {
    onPickOutput: vi.fn(),
    onReset: vi.fn(),
    onOpenSettings: vi.fn(),
    onAbout: vi.fn(),
    onCheckUpdate: vi.fn(),
  };
  function Harness(props: Partial<SettingsPanelProps>) {
    const [options, setOptions] = useState<JobOptions>(state.options);
    state.options = options;
    return (
      <SettingsPanel
        options={options}
        locked={false}
        checkingUpdate={false}
        version="1.0.6"
        {...handlers}
        onChange={(p) => {
          patches.push(["options", p]);
          setOptions((o) => ({ ...o, ...p }));
        }}
        onResize={(p) => {
          patches.push(["resize", p]);
          setOptions((o) => ({ ...o, resize: { ...o.resize, ...p } }));
        }}
        onOutput={(p) => {
          patches.push(["output", p]);
          setOptions((o) => ({ ...o, output: { ...o.output, ...p } }));
        }}
        {...props}
      />
    );
  }
  const view = render(<Harness {...extra} />);
  return { patches, state, handlers, rerender: (props: Partial<SettingsPanelProps>) => view.rerender(<Harness {...extra} {...props} />) };
}

const panel = () => screen.getByRole("complementary", { name: "压缩设置" });
const button = (name: string) => screen.getByRole("button", { name });
const switchOf = (name: string) => screen.queryByRole("switch", { name }) as HTMLInputElement | null;
const field = (name: string) => screen.getByRole("spinbutton", { name }) as HTMLInputElement;
const select = (name: string) => screen.getByRole("combobox", { name }) as HTMLSelectElement;

function type(input: HTMLInputElement, value: string) {
  act(() => {
    fireEvent.input(input, { target: { value } });
  });
}

function leave(input: HTMLElement) {
  act(() => {
    fireEvent.blur(input);
  });
}

describe("compression level", () => {
  it("applies a preset: quality and mode in one patch, the chip, slider and badge follow", () => {
    const { patches } = renderPanel({ quality: 50 });
    fireEvent.click(button("高清 90"));
    expect(patches).toEqual([["options", { quality: 90, qualityMode: "quality" }]]);
    expect(button("高清 90").getAttribute("aria-pressed")).toBe("true");
    expect(button("均衡 78").getAttribute("aria-pressed")).toBe("false");
    expect((screen.getByRole("slider", { name: "质量" }) as HTMLInputElement).value).toBe("90");
    expect(panel().querySelector(".quality-badge")?.textContent).toBe("90");
  });

  it("passes the slider's value as a whole number", () => {
    const { patches } = renderPanel();
    fireEvent.input(screen.getByRole("slider", { name: "质量" }), { target: { value: "63" } });
    expect(patches).toEqual([["options", { quality: 63 }]]);
  });

  it.each([
    [64, "64%"],
    [150, "100%"],
    [-5, "0%"],
    [Number.NaN, "0%"],
  ])("fills the slider track for quality %s to %s", (quality, width) => {
    renderPanel({ quality });
    expect((panel().querySelector(".slider-fill") as HTMLElement).style.width).toBe(width);
  });

  it("switches to the target size and back, keeping quality and lossless", () => {
    const { patches, state } = renderPanel({ lossless: true, quality: 60 });
    fireEvent.click(button("目标体积"));
    expect(patches).toEqual([["options", { qualityMode: "target" }]]);
    expect(field("每张不超过").value).toBe("200");
    expect(screen.getByText("自动搜索质量，尺寸不变")).toBeTruthy();
    expect(screen.queryByRole("slider")).toBeNull();
    expect(screen.queryByRole("button", { name: "高清 90" })).toBeNull();
    expect(switchOf("无损编码")).toBeNull();

    fireEvent.click(button("指定质量"));
    expect(state.options).toMatchObject({ qualityMode: "quality", quality: 60, lossless: true });
    expect(switchOf("无损编码")?.checked).toBe(true);
  });

  it("from target mode, a preset returns to quality mode", () => {
    renderPanel({ qualityMode: "target" });
    // The presets are hidden in target mode; the mode switch brings them back.
    fireEvent.click(button("指定质量"));
    fireEvent.click(button("极小 45"));
    expect(screen.getByRole("slider", { name: "质量" })).toBeTruthy();
    expect(button("极小 45").getAttribute("aria-pressed")).toBe("true");
  });
});

describe("number fields", () => {
  it("takes an emptied field as the smallest size only when it is left, without fighting the typing", () => {
    const { patches, state } = renderPanel({ qualityMode: "target", targetKB: 350 });
    const input = field("每张不超过");
    type(input, "");
    expect(patches).toEqual([]);
    expect(input.value).toBe("");
    type(input, "8");
    type(input, "80");
    expect(patches).toEqual([
      ["options", { targetKB: 8 }],
      ["options", { targetKB: 80 }],
    ]);
    type(input, "");
    leave(input);
    expect(patches.at(-1)).toEqual(["options", { targetKB: 5 }]);
    expect(state.options.targetKB).toBe(5);
    expect(input.value).toBe("5");
  });

  it("passes numbers as typed while the field is being edited", () => {
    const { patches } = renderPanel({ resize: { enabled: true, mode: "percent" } });
    const input = field("百分比");
    type(input, "12.5");
    type(input, "999");
    expect(patches).toEqual([
      ["resize", { percent: 12.5 }],
      ["resize", { percent: 999 }],
    ]);
    expect(input.value).toBe("999");
    expect(input.min).toBe("1");
    expect(input.max).toBe("400");
  });

  // What the job will use: within the field's range, whole numbers except the percentage.
  it.each([
    ["最长边", "15", 16, { resize: { enabled: true, mode: "longest" } }, "resize", "longest"],
    ["宽度", "25000", 20000, { resize: { enabled: true, mode: "width" } }, "resize", "width"],
    ["高度", "719.5", 720, { resize: { enabled: true, mode: "height" } }, "resize", "height"],
    ["百分比", "0.5", 1, { resize: { enabled: true, mode: "percent" } }, "resize", "percent"],
    ["百分比", "1000", 400, { resize: { enabled: true, mode: "percent" } }, "resize", "percent"],
    ["每张不超过", "12.5", 13, { qualityMode: "target" }, "options", "targetKB"],
    ["每张不超过", "4", 5, { qualityMode: "target" }, "options", "targetKB"],
  ] as const)("shows %s typed as %s as %s, what the job uses, once it is left", (label, typed, used, stored, part, key) => {
    const { patches, state } = renderPanel(stored as Stored);
    const input = field(label);
    type(input, typed);
    expect(input.value).toBe(typed);
    leave(input);
    expect(patches).toEqual([
      [part, { [key]: Number(typed) }],
      [part, { [key]: used }],
    ]);
    const saved: object = part === "resize" ? state.options.resize : state.options;
    expect(saved).toHaveProperty(key, used);
    expect(input.value).toBe(String(used));
  });

  it("keeps a value in range as typed when the field is left", () => {
    const { patches } = renderPanel({ resize: { enabled: true, mode: "percent" } });
    const input = field("百分比");
    type(input, "33.3");
    leave(input);
    expect(patches).toEqual([["resize", { percent: 33.3 }]]);
    expect(input.value).toBe("33.3");
  });

  it("shows an empty field for a stored value that is not a number", () => {
    renderPanel({ qualityMode: "target", targetKB: "lots" as unknown as number });
    expect(field("每张不超过").value).toBe("");
  });
});

describe("output format", () => {
  it.each([
    ["jpeg", false, "JPG 不支持透明背景，透明区域会填充为白色。"],
    ["avif", true, "AVIF 体积最小，部分老版本软件无法预览。"],
    ["png", true, null],
    ["auto", true, null],
  ])("for %s: lossless switch %s, note %s", (format, lossless, note) => {
    const { patches } = renderPanel();
    fireEvent.change(select("输出格式"), { target: { value: format } });
    expect(patches).toEqual([["options", { outputFormat: format }]]);
    expect(switchOf("无损编码") !== null).toBe(lossless);
    const notes = Array.from(panel().querySelectorAll(".note")).map((n) => n.textContent);
    expect(notes).toEqual(note ? [note] : []);
  });

  it("offers the six formats with their labels", () => {
    renderPanel();
    expect(Array.from(select("输出格式").options).map((o) => [o.value, o.textContent])).toEqual([
      ["auto", "保持原格式"],
      ["jpeg", "JPG · 通用照片"],
      ["png", "PNG · 透明与图形"],
      ["webp", "WebP · 体积更小"],
      ["avif", "AVIF · 极致压缩"],
      ["tiff", "TIFF · 印刷存档"],
    ]);
  });
});

describe("resizing", () => {
  it("shows only the switch and the hint 未启用 while off, and keeps the sizes when switched off", () => {
    const { patches, state } = renderPanel({ resize: { mode: "width", width: 800 } });
    const group = screen.getByText("尺寸调整").closest("section")!;
    expect(within(group).getByText("未启用")).toBeTruthy();
    expect(screen.queryByRole("combobox", { name: "尺寸模式" })).toBeNull();
    fireEvent.click(switchOf("调整图片尺寸")!);
    expect(within(group).queryByText("未启用")).toBeNull();
    expect(field("宽度").value).toBe("800");
    fireEvent.click(switchOf("调整图片尺寸")!);
    expect(patches).toEqual([
      ["resize", { enabled: true }],
      ["resize", { enabled: false }],
    ]);
    expect(state.options.resize).toMatchObject({ mode: "width", width: 800 });
  });

  it.each([
    ["percent", "百分比", "%", "percent", null],
    ["longest", "最长边", "px 最长边", "longest", null],
    ["width", "宽度", "px 宽", "width", "高度等比缩放"],
    ["height", "高度", "px 高", "height", "宽度等比缩放"],
  ])("in the mode %s edits one field", (mode, label, suffix, key, note) => {
    const { patches } = renderPanel({ resize: { enabled: true } });
    fireEvent.change(select("尺寸模式"), { target: { value: mode } });
    const input = field(label);
    expect(input.closest(".number-field")?.querySelector(".number-suffix")?.textContent).toBe(suffix);
    expect(screen.getAllByRole("spinbutton")).toHaveLength(1);
    type(input, "640");
    expect(patches).toEqual([
      ["resize", { mode }],
      ["resize", { [key]: 640 }],
    ]);
    if (note) expect(screen.getByText(note)).toBeTruthy();
    expect(switchOf("锁定宽高比例")).toBeNull();
    expect(switchOf("不放大图片")).toBeTruthy();
  });

  it("in the exact mode edits width and height and words the aspect switch by its state", () => {
    const { patches } = renderPanel({ resize: { enabled: true, mode: "exact", lockAspect: true } });
    expect(screen.getAllByRole("spinbutton").map((i) => (i as HTMLInputElement).value)).toEqual(["1920", "1080"]);
    type(field("高度"), "720");
    const lock = switchOf("锁定宽高比例")!;
    expect(lock.closest(".toggle")?.textContent).toContain("等比缩放并完整放入框内");
    fireEvent.click(lock);
    expect(switchOf("锁定宽高比例")!.closest(".toggle")?.textContent).toContain("按指定宽高拉伸");
    fireEvent.click(switchOf("不放大图片")!);
    expect(patches).toEqual([
      ["resize", { height: 720 }],
      ["resize", { lockAspect: false }],
      ["resize", { noUpscale: false }],
    ]);
  });
});

describe("output place and names", () => {
  it("hides the folder button and the structure switch for the source folder", () => {
    const { patches, handlers } = renderPanel({ output: { dir: "/home/u/Pictures/Kelvanto" } });
    const folder = button("/home/u/Pictures/Kelvanto");
    expect(folder.getAttribute("title")).toBe("/home/u/Pictures/Kelvanto");
    fireEvent.click(folder);
    expect(handlers.onPickOutput).toHaveBeenCalledTimes(1);
    expect(switchOf("保留子文件夹结构")?.checked).toBe(true);

    fireEvent.click(button("原文件夹"));
    expect(patches).toEqual([["output", { mode: "same" }]]);
    expect(screen.queryByRole("button", { name: "/home/u/Pictures/Kelvanto" })).toBeNull();
    expect(switchOf("保留子文件夹结构")).toBeNull();
  });

  it("asks for a folder when none is set", () => {
    renderPanel({ output: { dir: "" } });
    expect(button("选择输出文件夹").getAttribute("title")).toBeNull();
  });

  it("appends tokens to the end of the template, duplicates included", () => {
    const { state } = renderPanel();
    fireEvent.click(button("{date}"));
    fireEvent.click(button("{date}"));
    expect(state.options.output.template).toBe("{name}{suffix}{date}{date}");
    expect((screen.getByRole("textbox", { name: "文件名模板" }) as HTMLInputElement).value).toBe("{name}{suffix}{date}{date}");
    expect(screen.getAllByRole("button", { name: /^\{.+\}$/ }).map((b) => b.textContent)).toEqual(["{name}", "{suffix}", "{index}", "{date}", "{width}", "{height}"]);
  });

  it("takes a typed template and cuts a suffix at 40 characters", () => {
    const { patches } = renderPanel();
    fireEvent.input(screen.getByRole("textbox", { name: "文件名模板" }), { target: { value: "{index}-{name}" } });
    const suffix = screen.getByRole("textbox", { name: "文件名后缀" }) as HTMLInputElement;
    expect(suffix.maxLength).toBe(40);
    expect(suffix.placeholder).toBe("例如 _min");
    fireEvent.input(suffix, { target: { value: "x".repeat(45) } });
    fireEvent.input(suffix, { target: { value: "图".repeat(41) } });
    expect(patches).toEqual([
      ["output", { template: "{index}-{name}" }],
      ["output", { suffix: "x".repeat(40) }],
      ["output", { suffix: "图".repeat(40) }],
    ]);
  });

  it("chooses the conflict policy", () => {
    const { patches } = renderPanel();
    expect(Array.from(select("重名处理").options).map((o) => o.textContent)).toEqual(["自动加序号", "覆盖同名文件", "跳过不处理"]);
    fireEvent.change(select("重名处理"), { target: { value: "skip" } });
    expect(patches).toEqual([["output", { conflict: "skip" }]]);
  });
});

describe("other switches and the foot", () => {
  it("switches the only-if-smaller rule and the metadata", () => {
    const { patches } = renderPanel();
    fireEvent.click(switchOf("仅保留更小的结果")!);
    fireEvent.click(screen.getByText("保留 EXIF 信息"));
    expect(patches).toEqual([
      ["options", { onlyIfSmaller: false }],
      ["options", { keepMetadata: true }],
    ]);
  });

  it("locks every control while a job runs except the three foot links", () => {
    const { rerender, handlers } = renderPanel({ resize: { enabled: true, mode: "exact" }, output: { dir: "/o" } });
    rerender({ locked: true });
    const controls = Array.from(panel().querySelectorAll<HTMLInputElement | HTMLButtonElement | HTMLSelectElement>("button, input, select"));
    const enabled = controls.filter((c) => !c.disabled).map((c) => c.textContent);
    expect(enabled).toEqual(["设置", "关于 Kelvanto", "检查更新"]);
    expect(controls.length).toBeGreaterThan(25);

    fireEvent.click(button("设置"));
    fireEvent.click(button("关于 Kelvanto"));
    fireEvent.click(button("检查更新"));
    expect([handlers.onOpenSettings, handlers.onAbout, handlers.onCheckUpdate].map((h) => h.mock.calls.length)).toEqual([1, 1, 1]);
    expect(panel().querySelector(".panel-version")?.textContent).toBe("v1.0.6");
  });

  it("reads 检查中… and is disabled while an update check runs", () => {
    renderPanel({}, { checkingUpdate: true });
    expect((button("检查中…") as HTMLButtonElement).disabled).toBe(true);
  });
});
