import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { beforeEach, describe, expect, it, vi } from "vitest";
import allowedHostsHeader from "../../../src/app/allowed_hosts.hpp?raw";
import embeddedAvatar from "../assets/avatar.png";
import { defaultPreferences, type ListEntry } from "../lib/helpers";
import { AUTHOR_HOME_URL, AVATAR_URL, aboutLinks } from "../lib/links";
import { FakeChannel, deferred, installBridge } from "../test/fakeChannel";
import { contextMenuStatus as menuStatus, fileResult, listEntry } from "../test/fixtures";
import type { ContextMenuStatus, Preferences, UpdateInfo } from "../types";
import { AboutDialog, NoticeDialog, PreferencesDialog, PreviewDialog, UpdateDialog, unreadableMenuStatus, type PreferencesDialogProps } from "./Dialogs";

let channel: FakeChannel;

beforeEach(() => {
  channel = new FakeChannel();
  channel.responders = {
    files_preview: (args) => `data:image/webp;base64,${String(args.path)}`,
    shell_show_item: () => true,
    shell_open_external: () => true,
    clipboard_copy_image: () => true,
    context_menu_status: () => menuStatus(),
  };
  installBridge(channel);
});

async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

const offer: UpdateInfo = {
  ok: true,
  hasUpdate: true,
  message: "",
  editionName: "1.1.0",
  editionNumber: 110,
  describe: "修复若干问题",
  editionForce: false,
  currentNumber: 106,
  versionName: "1.0.6",
};

const pressEscape = () =>
  act(() => {
    fireEvent.keyDown(window, { key: "Escape" });
  });

const dialog = (name: string) => screen.getByRole("dialog", { name });
const backdropOf = (name: string) => dialog(name).parentElement!;

function clickBackdrop(name: string) {
  const backdrop = backdropOf(name);
  fireEvent.mouseDown(backdrop);
  fireEvent.click(backdrop);
}

describe("all dialogs", () => {
  it("one Escape closes every dialog that may be dismissed, but not a forced offer", () => {
    const spies = { about: vi.fn(), prefs: vi.fn(), compare: vi.fn(), later: vi.fn(), forcedLater: vi.fn(), notice: vi.fn() };
    render(
      <>
        <PreviewDialog entry={listEntry("/p/a.png")} onClose={spies.compare} onToast={() => {}} />
        <AboutDialog open version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={spies.about} />
        <UpdateDialog offer={offer} onLater={spies.later} onDownload={() => {}} />
        <UpdateDialog offer={{ ...offer, editionForce: true }} onLater={spies.forcedLater} onDownload={() => {}} />
        <PreferencesDialog {...prefsProps({ onClose: spies.prefs })} />
        <NoticeDialog notice={{ text: "当前已是最新版本", error: false, version: "" }} onClose={spies.notice} />
      </>,
    );
    pressEscape();
    const { forcedLater, ...dismissible } = spies;
    for (const spy of Object.values(dismissible)) expect(spy).toHaveBeenCalledTimes(1);
    expect(forcedLater).not.toHaveBeenCalled();
  });

  it("closes on a click on the backdrop, not on one inside the box or a drag that ends outside it", () => {
    const onClose = vi.fn();
    render(<AboutDialog open version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={onClose} />);
    fireEvent.click(within(dialog("关于 Kelvanto")).getByText("Kelvanto 墨简"));
    fireEvent.mouseDown(dialog("关于 Kelvanto"));
    fireEvent.click(backdropOf("关于 Kelvanto"));
    expect(onClose).not.toHaveBeenCalled();
    clickBackdrop("关于 Kelvanto");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps the keyboard focus inside an open dialog and gives it back to the opener", async () => {
    function Harness() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            打开关于
          </button>
          <button type="button">别处</button>
          <AboutDialog open={open} version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={() => setOpen(false)} />
        </>
      );
    }
    render(<Harness />);
    const opener = screen.getByRole("button", { name: "打开关于" });
    opener.focus();
    await act(() => {
      fireEvent.click(opener);
    });
    const box = dialog("关于 Kelvanto");
    expect(box.contains(document.activeElement)).toBe(true);

    const items = within(box).getAllByRole("button");
    const [first, last] = [items[0], items[items.length - 1]];
    expect(first.getAttribute("title")).toBe("关闭");
    last.focus();
    fireEvent.keyDown(last, { key: "Tab" });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    // A key that is not Tab is left alone.
    fireEvent.keyDown(last, { key: "ArrowDown" });
    expect(document.activeElement).toBe(last);

    await pressEscape();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("puts the focus on the notice's only button", () => {
    render(<NoticeDialog notice={{ text: "网络超时", error: true, version: "" }} onClose={() => {}} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "知道了" }));
  });
});

describe("about box", () => {
  const renderAbout = (checking = false) => {
    const onCheckUpdate = vi.fn();
    render(<AboutDialog open version="1.0.6" checking={checking} onCheckUpdate={onCheckUpdate} onClose={() => {}} />);
    return onCheckUpdate;
  };

  it("falls back to the embedded avatar once, and only once", () => {
    renderAbout();
    const avatar = dialog("关于 Kelvanto").querySelector("img.avatar") as HTMLImageElement;
    expect(avatar.getAttribute("src")).toBe(AVATAR_URL);
    fireEvent.error(avatar);
    expect(avatar.getAttribute("src")).toBe(embeddedAvatar);
    expect(avatar.hasAttribute("data-fallback")).toBe(true);
    fireEvent.error(avatar);
    expect(avatar.getAttribute("src")).toBe(embeddedAvatar);
  });

  it("opens each link through the shell and shows it without scheme and trailing slash", async () => {
    renderAbout();
    const rows = Array.from(dialog("关于 Kelvanto").querySelectorAll<HTMLButtonElement>(".about-link"));
    expect(rows.map((row) => row.querySelector(".about-link-label")?.textContent)).toEqual(["赞助支持", "个人博客", "工作室", "产品官网"]);
    for (const row of rows) fireEvent.click(row);
    fireEvent.click(screen.getByRole("button", { name: "主页" }));
    await flush();
    expect(channel.callsOf("shell_open_external").map((c) => c.args.url)).toEqual([...aboutLinks.map((l) => l.url), AUTHOR_HOME_URL]);
    expect(rows[0].querySelector(".about-link-url")?.textContent).toBe("app.marlowtek.cn/sponsor");
    expect(rows[0].getAttribute("title")).toBe("https://app.marlowtek.cn/sponsor/");
    expect(aboutLinks[1].url).toBe(AUTHOR_HOME_URL);
  });

  it("links only to hosts the shell agrees to open", () => {
    const list = /#define KEL_ALLOWED_HOSTS\s*\\?\s*"([^"]+)"/.exec(allowedHostsHeader)?.[1].split(",") ?? [];
    expect(list.length).toBe(7);
    for (const url of [...aboutLinks.map((l) => l.url), AUTHOR_HOME_URL]) expect(list, url).toContain(new URL(url).hostname);
  });

  it("checks for updates, and not a second time while checking", () => {
    const onCheckUpdate = renderAbout();
    fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
    expect(onCheckUpdate).toHaveBeenCalledTimes(1);
    cleanup();
    renderAbout(true);
    expect((screen.getByRole("button", { name: "正在检查…" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

function prefsProps(extra: Partial<PreferencesDialogProps> = {}): PreferencesDialogProps {
  return {
    open: true,
    theme: "light",
    palette: "pink",
    preferences: { ...defaultPreferences },
    concurrency: 0,
    onClose: vi.fn(),
    onTheme: vi.fn(),
    onPalette: vi.fn(),
    onPreferences: vi.fn(),
    onConcurrency: vi.fn(),
    onContextMenu: vi.fn(async (enabled: boolean) => menuStatus({ installed: enabled })),
    ...extra,
  };
}

describe("preferences dialog", () => {
  const menuSwitch = () => screen.getByRole("switch", { name: "右键菜单「用墨简压缩图片」" }) as HTMLInputElement;
  const menuRow = () => menuSwitch().closest<HTMLElement>(".prefs-section")!;

  /** The dialog with its preferences kept as the view keeps them. */
  function renderPrefs(extra: Partial<PreferencesDialogProps> = {}, stored: Partial<Preferences> = {}) {
    const props = prefsProps(extra);
    const onPreferences = props.onPreferences as ReturnType<typeof vi.fn>;
    let setOpen!: (open: boolean) => void;
    function Harness() {
      const [open, setOpenState] = useState(props.open);
      const [preferences, setPreferences] = useState<Preferences>({ ...defaultPreferences, ...stored });
      setOpen = setOpenState;
      return (
        <PreferencesDialog
          {...props}
          open={open}
          preferences={preferences}
          onPreferences={(patch) => {
            onPreferences(patch);
            setPreferences((p) => ({ ...p, ...patch }));
          }}
        />
      );
    }
    render(<Harness />);
    return { props, onPreferences, setOpen: (open: boolean) => act(() => setOpen(open)) };
  }

  it("shows the registry's state on opening and makes the stored preference follow it", async () => {
    channel.responders.context_menu_status = () => menuStatus({ installed: true });
    const { onPreferences } = renderPrefs({}, { contextMenu: false });
    expect(within(menuRow()).getByText("读取系统菜单状态…")).toBeTruthy();
    expect(menuSwitch().checked).toBe(false);
    await flush();
    expect(channel.callsOf("context_menu_status")).toHaveLength(1);
    expect(onPreferences).toHaveBeenCalledWith({ contextMenu: true });
    expect(menuSwitch().checked).toBe(true);
    expect(within(menuRow()).getByText("已添加到系统")).toBeTruthy();
    expect(within(menuRow()).getByText(menuStatus().location)).toBeTruthy();
  });

  it("tells where the verb shows on Linux: the file manager's 打开方式, for pictures and for folders", async () => {
    renderPrefs();
    await flush();
    const text = dialog("设置").textContent ?? "";
    expect(text).not.toMatch(/资源管理器|Windows|显示更多选项/);
    expect(within(menuRow()).getByText(/^在文件管理器中右键图片或文件夹，在「打开方式」里选择「用墨简压缩图片」/)).toBeTruthy();
    expect(screen.getByText("选择文件夹，或从文件管理器的「打开方式」打开文件夹时，一并读取里面的图片")).toBeTruthy();
  });

  it("leaves the preference alone when the registry agrees", async () => {
    const { onPreferences } = renderPrefs();
    await flush();
    expect(onPreferences).not.toHaveBeenCalled();
    expect(within(menuRow()).getByText("未添加")).toBeTruthy();
  });

  it("disables the switch and asks to come back later when the state cannot be read", async () => {
    channel.responders.context_menu_status = () => Promise.reject("busy");
    const { onPreferences } = renderPrefs({}, { contextMenu: true });
    await flush();
    expect(menuSwitch().disabled).toBe(true);
    expect(menuSwitch().checked).toBe(false);
    expect(within(menuRow()).getByText(unreadableMenuStatus.location)).toBeTruthy();
    expect(onPreferences).not.toHaveBeenCalled();
  });

  it("keeps the last state while closed, asks again on every opening and drops a reply that comes after closing", async () => {
    const replies = [deferred<ContextMenuStatus>(), deferred<ContextMenuStatus>(), deferred<ContextMenuStatus>()];
    let n = 0;
    channel.responders.context_menu_status = () => replies[n++].promise;
    const { setOpen } = renderPrefs();
    replies[0].resolve(menuStatus({ location: "第一次" }));
    await flush();
    await setOpen(false);
    await setOpen(true);
    await flush();
    expect(within(menuRow()).getByText("第一次")).toBeTruthy();
    await setOpen(false);
    replies[1].resolve(menuStatus({ location: "关闭之后" }));
    await flush();
    await setOpen(true);
    await flush();
    expect(within(menuRow()).getByText("第一次")).toBeTruthy();
    replies[2].resolve(menuStatus({ location: "第三次" }));
    await flush();
    expect(within(menuRow()).getByText("第三次")).toBeTruthy();
    expect(channel.callsOf("context_menu_status")).toHaveLength(3);
  });

  it("changes the Explorer verb once at a time and shows the reply, with its failure message", async () => {
    const reply = deferred<ContextMenuStatus | undefined>();
    const onContextMenu = vi.fn(() => reply.promise);
    renderPrefs({ onContextMenu });
    await flush();
    await act(() => {
      fireEvent.click(menuSwitch());
    });
    expect(onContextMenu).toHaveBeenCalledWith(true);
    expect(menuSwitch().disabled).toBe(true);
    expect(within(menuRow()).getByText("正在更新系统菜单…")).toBeTruthy();
    await act(() => {
      fireEvent.click(menuSwitch());
    });
    expect(onContextMenu).toHaveBeenCalledTimes(1);

    reply.resolve(menuStatus({ ok: false, installed: false, message: "无法写入：<b>权限</b>" }));
    await flush();
    expect(menuSwitch().disabled).toBe(false);
    const error = menuRow().querySelector(".prefs-error")!;
    expect(error.textContent).toBe("无法写入：<b>权限</b>");
    expect(error.querySelector("b")).toBeNull();
  });

  it("keeps the shown state when the change fails", async () => {
    renderPrefs({ onContextMenu: vi.fn(async () => undefined) });
    await flush();
    await act(() => {
      fireEvent.click(menuSwitch());
    });
    await flush();
    expect(menuSwitch().checked).toBe(false);
    expect(within(menuRow()).getByText(menuStatus().location)).toBeTruthy();
  });

  it("passes the general switches, the concurrency, the palette and the display mode on", async () => {
    const { props, onPreferences } = renderPrefs({ concurrency: 4, palette: "blue", theme: "dark" });
    await flush();
    fireEvent.click(screen.getByRole("switch", { name: "处理完成后打开输出文件夹" }));
    fireEvent.click(screen.getByText("添加文件夹时包含子文件夹"));
    expect(onPreferences.mock.calls).toEqual([[{ openOutputWhenDone: true }], [{ includeSubfolders: false }]]);

    const concurrency = screen.getByRole("group", { name: "同时处理张数" });
    expect(within(concurrency).getAllByRole("button").map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([
      ["自动", "false"],
      ["2 张", "false"],
      ["4 张", "true"],
      ["8 张", "false"],
    ]);
    fireEvent.click(within(concurrency).getByRole("button", { name: "8 张" }));
    expect(props.onConcurrency).toHaveBeenCalledWith(8);

    const palettes = screen.getByRole("group", { name: "主题色" });
    expect(within(palettes).getByRole("button", { name: "蓝色" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(palettes).getByRole("button", { name: "系统配色" }));
    expect(props.onPalette).toHaveBeenCalledWith("system");
    fireEvent.click(within(screen.getByRole("group", { name: "显示模式" })).getByRole("button", { name: "跟随系统" }));
    expect(props.onTheme).toHaveBeenCalledWith("system");
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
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

describe("update offer and notice", () => {
  it.each([
    [{ describe: "  \n " }, "发现新版本 1.1.0", "有可用的新版本，下载后安装即可。"],
    [{ editionName: "", describe: "  第一行\n第二行 " }, "发现新版本 110", "第一行\n第二行"],
    [{ editionName: "", editionNumber: 0, versionName: "" }, "发现新版本", "修复若干问题"],
  ])("words the offer %o", (extra, title, notes) => {
    render(<UpdateDialog offer={{ ...offer, ...extra }} onLater={() => {}} onDownload={() => {}} />);
    expect(dialog("发现新版本").querySelector("h2")?.textContent?.trim()).toBe(title);
    expect(dialog("发现新版本").querySelector(".release-notes")?.textContent).toBe(notes);
  });

  it("lets a normal offer be put off", () => {
    const onLater = vi.fn();
    render(<UpdateDialog offer={{ ...offer, versionName: "" }} onLater={onLater} onDownload={() => {}} />);
    expect(screen.getByText("当前版本 1.0.0")).toBeTruthy();
    // The cross at the top and the button at the bottom.
    const later = screen.getAllByRole("button", { name: "稍后" });
    expect(later.map((b) => b.getAttribute("title"))).toEqual(["稍后", null]);
    for (const button of later) fireEvent.click(button);
    clickBackdrop("发现新版本");
    expect(onLater).toHaveBeenCalledTimes(3);
  });

  it("cannot leave a forced offer", async () => {
    const onLater = vi.fn();
    const onDownload = vi.fn();
    render(<UpdateDialog offer={{ ...offer, editionForce: true }} onLater={onLater} onDownload={onDownload} />);
    expect(screen.queryByRole("button", { name: "稍后" })).toBeNull();
    expect(screen.getByText("此版本需要更新后继续使用")).toBeTruthy();
    await pressEscape();
    clickBackdrop("发现新版本");
    // Pressing the backdrop keeps the focus in the dialog.
    expect(fireEvent.mouseDown(backdropOf("发现新版本"))).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "立即下载" }));
    expect(onLater).not.toHaveBeenCalled();
    expect(onDownload).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ text: "网络超时", error: true, version: "1.0.6" }, "检查更新失败", "网络超时"],
    [{ text: "当前已是最新版本", error: false, version: "" }, "当前已是最新版本", "当前版本 1.0.0"],
  ])("words the notice %o", (notice, title, line) => {
    const onClose = vi.fn();
    render(<NoticeDialog notice={notice} onClose={onClose} />);
    const box = dialog(title);
    expect(box.querySelector("h2")?.textContent).toBe(title);
    expect(box.querySelector("p")?.textContent).toBe(line);
    fireEvent.click(within(box).getByRole("button", { name: "知道了" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
