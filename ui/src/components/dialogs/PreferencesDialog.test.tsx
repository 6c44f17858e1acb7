import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultPreferences } from "../../lib/helpers";
import { dialog, flush, installDialogChannel, prefsProps } from "../../test/dialogs";
import { deferred, type FakeChannel } from "../../test/fakeChannel";
import { contextMenuStatus as menuStatus } from "../../test/fixtures";
import type { ContextMenuStatus, Preferences } from "../../types";
import { PreferencesDialog, unreadableMenuStatus, type PreferencesDialogProps } from "./PreferencesDialog";

let channel: FakeChannel;

beforeEach(() => {
  channel = installDialogChannel();
});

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
