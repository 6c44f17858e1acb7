import { useEffect, useRef, useState } from "preact/hooks";
import { kelvanto } from "../../bridge/bridge";
import type { Palette, Theme } from "../../lib/helpers";
import type { ContextMenuStatus, Preferences } from "../../types";
import { Segmented, Toggle, type Choice } from "../controls";
import { CloseButton, DialogShell } from "./DialogShell";
import "./PreferencesDialog.css";

export interface PreferencesDialogProps {
  open: boolean;
  theme: Theme;
  palette: Palette;
  preferences: Preferences;
  concurrency: number;
  onClose(): void;
  onTheme(id: Theme): void;
  onPalette(id: Palette): void;
  onPreferences(patch: Partial<Preferences>): void;
  onConcurrency(value: number): void;
  onContextMenu(enabled: boolean): Promise<ContextMenuStatus | undefined>;
}

const paletteChoices: Array<[Palette, string]> = [
  ["pink", "粉色"],
  ["blue", "蓝色"],
  ["green", "绿色"],
  ["red", "红色"],
  ["yellow", "黄色"],
  ["system", "系统配色"],
];

const themeChoices: ReadonlyArray<Choice<Theme>> = [
  { value: "light", label: "浅色" },
  { value: "dark", label: "深色" },
  { value: "system", label: "跟随系统" },
];

const concurrencyChoices: ReadonlyArray<Choice<number>> = [
  { value: 0, label: "自动" },
  { value: 2, label: "2 张" },
  { value: 4, label: "4 张" },
  { value: 8, label: "8 张" },
];

const generalToggles: Array<{ key: keyof Preferences & string; label: string; hint: string }> = [
  { key: "checkUpdateOnLaunch", label: "启动时检查更新", hint: "打开程序后自动查看有没有新版本" },
  { key: "includeSubfolders", label: "添加文件夹时包含子文件夹", hint: "选择文件夹，或从文件管理器的「打开方式」打开文件夹时，一并读取里面的图片" },
  { key: "openOutputWhenDone", label: "处理完成后打开输出文件夹", hint: "全部处理完后，在文件管理器中打开结果所在的位置" },
];

/** What the dialog shows when the system menu's state cannot be read. */
export const unreadableMenuStatus: ContextMenuStatus = {
  ok: false,
  supported: false,
  installed: false,
  label: "用墨简压缩图片",
  location: "暂时无法读取系统菜单状态，请稍后再打开设置。",
  message: "",
};

function asMenuStatus(reply: unknown): ContextMenuStatus | null {
  if (typeof reply !== "object" || reply === null) return null;
  const r = reply as Partial<ContextMenuStatus>;
  return {
    ok: r.ok === true,
    supported: r.supported === true,
    installed: r.installed === true,
    label: typeof r.label === "string" ? r.label : "",
    location: typeof r.location === "string" ? r.location : "",
    message: typeof r.message === "string" ? r.message : "",
  };
}

export function PreferencesDialog(props: PreferencesDialogProps) {
  const { open, theme, palette, preferences, concurrency, onClose, onTheme, onPalette, onPreferences, onConcurrency, onContextMenu } = props;
  // Kept while the dialog is closed: the last known state shows until a fresh one arrives.
  const [status, setStatus] = useState<ContextMenuStatus | null>(null);
  const [updating, setUpdating] = useState(false);
  const updatingNow = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  // Each opening reads the registered state; the stored preference follows it.
  useEffect(() => {
    if (!open) return;
    let current = true;
    Promise.resolve()
      .then(() => kelvanto().contextMenuStatus())
      .then(
        (reply) => {
          if (!current) return;
          const read = asMenuStatus(reply);
          if (!read) {
            setStatus(unreadableMenuStatus);
            return;
          }
          setStatus(read);
          if (read.installed !== (latest.current.preferences.contextMenu === true)) latest.current.onPreferences({ contextMenu: read.installed });
        },
        () => {
          if (current) setStatus(unreadableMenuStatus);
        },
      );
    return () => {
      current = false;
    };
  }, [open]);

  const changeMenu = async (checked: boolean) => {
    if (updatingNow.current) return;
    updatingNow.current = true;
    setUpdating(true);
    try {
      const reply = asMenuStatus(await onContextMenu(checked));
      if (reply) setStatus(reply);
    } catch {
      // The view reports the failure.
    } finally {
      updatingNow.current = false;
      setUpdating(false);
    }
  };

  if (!open) return null;

  const installed = status ? status.installed : preferences.contextMenu === true;
  const supported = status ? status.supported : true;
  const menuHint = updating ? "正在更新系统菜单…" : installed ? "已添加到系统" : "未添加";

  return (
    <DialogShell label="设置" layer="prefs" boxClass="prefs" onDismiss={onClose}>
      <CloseButton title="关闭" onClick={onClose} />
      <div class="dialog-scroll">
        <h2>设置</h2>
        <p class="dialog-lead">右键菜单、启动和外观。这些选项会记住，下次打开仍然有效。</p>

        <section class="prefs-section">
          <h3 class="prefs-title">系统</h3>
          <Toggle label="右键菜单「用墨简压缩图片」" hint={menuHint} checked={installed} disabled={!supported || updating} onChange={(checked) => void changeMenu(checked)} />
          <p class="prefs-note">{status ? status.location : "读取系统菜单状态…"}</p>
          {status && !status.ok && status.message !== "" && <p class="prefs-error">{status.message}</p>}
        </section>

        <section class="prefs-section">
          <h3 class="prefs-title">常规</h3>
          {generalToggles.map(({ key, label, hint }) => (
            <Toggle key={key} label={label} hint={hint} checked={preferences[key] === true} onChange={(checked) => onPreferences({ [key]: checked })} />
          ))}
          <div class="field">
            <span class="field-label">同时处理</span>
            <Segmented label="同时处理张数" choices={concurrencyChoices} value={concurrency} onChange={onConcurrency} />
            <p class="prefs-note">自动会按这台电脑的核心数决定，同时最多处理 8 张。</p>
          </div>
        </section>

        <section class="prefs-section">
          <h3 class="prefs-title">外观</h3>
          <span class="field-label">主题色</span>
          <div class="palette-grid" role="group" aria-label="主题色">
            {paletteChoices.map(([id, label]) => (
              <button
                type="button"
                key={id}
                class={palette === id ? "palette-btn active" : "palette-btn"}
                aria-pressed={palette === id}
                data-palette-choice={id}
                onClick={() => onPalette(id)}
              >
                <i class="palette-dot" />
                {label}
              </button>
            ))}
          </div>
          <span class="field-label">显示模式</span>
          <Segmented label="显示模式" choices={themeChoices} value={theme} onChange={onTheme} />
          <p class="prefs-note">选择「跟随系统」后，会随操作系统自动切换浅色与夜间模式。</p>
        </section>
      </div>
      <div class="dialog-bar">
        <button type="button" class="btn btn-primary" onClick={onClose}>
          完成
        </button>
      </div>
    </DialogShell>
  );
}
