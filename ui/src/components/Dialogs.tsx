import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";
import avatarUrl from "../assets/avatar.png";
import type { ListEntry, Palette, Theme } from "../lib/helpers";
import type { ContextMenuStatus, Preferences, UpdateInfo } from "../types";
import { Icon, Logo } from "./icons";

// Minimal forms of the five dialogs: each is wired to the view's state and
// handlers; their full content and look come with the dialogs work.

interface ShellProps {
  label: string;
  layer: "base" | "prefs" | "notice";
  boxClass?: string;
  /** Absent for a dialog that cannot be dismissed. */
  onDismiss?: () => void;
  children: ComponentChildren;
}

function DialogShell({ label, layer, boxClass, onDismiss, children }: ShellProps) {
  useEffect(() => {
    if (!onDismiss) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onDismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onDismiss]);

  return (
    <div class={`backdrop layer-${layer}`} onClick={onDismiss}>
      <div class={boxClass ? `dialog ${boxClass}` : "dialog"} role="dialog" aria-modal="true" aria-label={label} onClick={(event) => event.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

function CloseButton({ title, onClick }: { title: string; onClick(): void }) {
  return (
    <button type="button" class="icon-btn dialog-close" title={title} aria-label={title} onClick={onClick}>
      <Icon name="cross" />
    </button>
  );
}

export interface AboutDialogProps {
  open: boolean;
  version: string;
  checking: boolean;
  onCheckUpdate(): void;
  onClose(): void;
}

export function AboutDialog({ open, version, checking, onCheckUpdate, onClose }: AboutDialogProps) {
  if (!open) return null;
  return (
    <DialogShell label="关于 Kelvanto" layer="base" boxClass="about" onDismiss={onClose}>
      <CloseButton title="关闭" onClick={onClose} />
      <div class="about-head">
        <div class="about-logo">
          <Logo size={56} />
        </div>
        <h2>Kelvanto 墨简</h2>
        <p class="muted">批量压缩 · 格式转换 · 尺寸调整</p>
        <p class="muted num">版本 {version}</p>
      </div>
      <div class="about-author">
        <img class="avatar" src={avatarUrl} alt="" draggable={false} />
      </div>
      <button type="button" class="btn btn-ghost btn-block" disabled={checking} onClick={onCheckUpdate}>
        {checking ? "正在检查…" : "检查更新"}
      </button>
      <p class="about-pill">图片只在本机处理 · 不上传</p>
    </DialogShell>
  );
}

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

const themeChoices: Array<[Theme, string]> = [
  ["light", "浅色"],
  ["dark", "深色"],
  ["system", "跟随系统"],
];

const generalToggles: Array<[keyof Preferences & string, string]> = [
  ["checkUpdateOnLaunch", "启动时检查更新"],
  ["includeSubfolders", "添加文件夹时包含子文件夹"],
  ["openOutputWhenDone", "处理完成后打开输出文件夹"],
];

export function PreferencesDialog(props: PreferencesDialogProps) {
  const { open, theme, palette, preferences, concurrency, onClose, onTheme, onPalette, onPreferences, onConcurrency, onContextMenu } = props;
  if (!open) return null;
  return (
    <DialogShell label="设置" layer="prefs" boxClass="prefs" onDismiss={onClose}>
      <CloseButton title="关闭" onClick={onClose} />
      <h2>设置</h2>
      <section class="prefs-section">
        <label class="check-row">
          <input type="checkbox" checked={preferences.contextMenu === true} onChange={(e) => onContextMenu(e.currentTarget.checked)} />
          右键菜单「用墨简压缩图片」
        </label>
      </section>
      <section class="prefs-section">
        {generalToggles.map(([key, label]) => (
          <label class="check-row" key={key}>
            <input type="checkbox" checked={preferences[key] === true} onChange={(e) => onPreferences({ [key]: e.currentTarget.checked })} />
            {label}
          </label>
        ))}
        <div class="segmented" role="group" aria-label="同时处理张数">
          {[0, 2, 4, 8].map((value) => (
            <button type="button" key={value} class={concurrency === value ? "active" : ""} onClick={() => onConcurrency(value)}>
              {value === 0 ? "自动" : `${value} 张`}
            </button>
          ))}
        </div>
      </section>
      <section class="prefs-section">
        <div class="palette-grid" role="group" aria-label="主题色">
          {paletteChoices.map(([id, label]) => (
            <button type="button" key={id} class={palette === id ? "palette-btn active" : "palette-btn"} aria-pressed={palette === id} data-palette-choice={id} onClick={() => onPalette(id)}>
              <i class="palette-dot" />
              {label}
            </button>
          ))}
        </div>
        <div class="segmented" role="group" aria-label="显示模式">
          {themeChoices.map(([id, label]) => (
            <button type="button" key={id} class={theme === id ? "active" : ""} aria-pressed={theme === id} onClick={() => onTheme(id)}>
              {label}
            </button>
          ))}
        </div>
      </section>
      <div class="dialog-actions">
        <button type="button" class="btn btn-primary" onClick={onClose}>
          完成
        </button>
      </div>
    </DialogShell>
  );
}

export interface PreviewDialogProps {
  entry: ListEntry | null;
  onClose(): void;
  onToast(text: string, tone?: "ok" | "error"): void;
}

export function PreviewDialog({ entry, onClose }: PreviewDialogProps) {
  if (!entry) return null;
  return (
    <DialogShell label="对比预览" layer="base" boxClass="compare" onDismiss={onClose}>
      <CloseButton title="关闭" onClick={onClose} />
      <h2 class="ellipsis">{entry.name}</h2>
      <p class="muted ellipsis-start">
        <bdi>{entry.dir}</bdi>
      </p>
      {entry.result?.message && <p class="muted">{entry.result.message}</p>}
    </DialogShell>
  );
}

export interface UpdateDialogProps {
  offer: UpdateInfo | null;
  onLater(): void;
  onDownload(): void;
}

export function UpdateDialog({ offer, onLater, onDownload }: UpdateDialogProps) {
  if (!offer) return null;
  const forced = offer.editionForce === true;
  const edition = offer.editionName || (offer.editionNumber ? String(offer.editionNumber) : "");
  const notes = (offer.describe || "").trim();
  return (
    <DialogShell label="发现新版本" layer="base" boxClass="update" onDismiss={forced ? undefined : onLater}>
      {!forced && <CloseButton title="稍后" onClick={onLater} />}
      <h2>发现新版本 {edition}</h2>
      <p class="muted num">当前版本 {offer.versionName || "1.0.0"}</p>
      {/* Release notes come from the update service: shown as text only. */}
      <div class="release-notes">{notes || "有可用的新版本，下载后安装即可。"}</div>
      <div class="dialog-actions">
        {!forced && (
          <button type="button" class="btn btn-ghost" onClick={onLater}>
            稍后
          </button>
        )}
        <button type="button" class="btn btn-primary" onClick={onDownload}>
          立即下载
        </button>
      </div>
      {forced && <p class="muted">此版本需要更新后继续使用</p>}
    </DialogShell>
  );
}

export interface Notice {
  text: string;
  error: boolean;
  version: string;
}

export function NoticeDialog({ notice, onClose }: { notice: Notice | null; onClose(): void }) {
  if (!notice) return null;
  const title = notice.error ? "检查更新失败" : notice.text;
  return (
    <DialogShell label={title} layer="notice" boxClass="notice" onDismiss={onClose}>
      <h2>{title}</h2>
      <p class="muted">{notice.error ? notice.text : `当前版本 ${notice.version || "1.0.0"}`}</p>
      <div class="dialog-actions center">
        <button type="button" class="btn btn-primary" onClick={onClose}>
          知道了
        </button>
      </div>
    </DialogShell>
  );
}
