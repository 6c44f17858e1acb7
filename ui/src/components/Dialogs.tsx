import type { ComponentChildren, JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import avatarUrl from "../assets/avatar.png";
import { kelvanto } from "../bridge/bridge";
import { formatBytes, formatLabel, savingPercent, type ListEntry, type Palette, type Theme } from "../lib/helpers";
import { ABOUT_FOOT, AUTHOR_BIO, AUTHOR_HOME_URL, AUTHOR_NAME, AVATAR_URL, aboutLinks, shortAddress } from "../lib/links";
import type { ContextMenuStatus, Preferences, UpdateInfo } from "../types";
import { Segmented, Toggle, type Choice } from "./controls";
import { Icon, Logo } from "./icons";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

// Where each open dialog took the focus from. A dialog opened from another
// one that closes with it (one Escape) hands the focus on to that one's opener.
const openers = new WeakMap<Element, HTMLElement>();

function focusTarget(opener: HTMLElement | null): HTMLElement | null {
  let target = opener;
  while (target && !target.isConnected) {
    const box = target.closest('[role="dialog"]');
    target = box ? (openers.get(box) ?? null) : null;
  }
  return target;
}

interface ShellProps {
  label: string;
  layer: "base" | "prefs" | "notice";
  boxClass?: string;
  /** Absent for a dialog that cannot be dismissed. */
  onDismiss?: () => void;
  children: ComponentChildren;
}

/**
 * Backdrop and box of every dialog. Escape is heard on the window, so one
 * press closes every open dialog that may be dismissed. Keyboard focus moves
 * into the box when it opens, Tab cycles inside it, and focus goes back to
 * where it was when the dialog closes.
 */
function DialogShell({ label, layer, boxClass, onDismiss, children }: ShellProps) {
  const box = useRef<HTMLDivElement>(null);
  const pressedOnBackdrop = useRef(false);

  useEffect(() => {
    if (!onDismiss) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onDismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onDismiss]);

  useEffect(() => {
    const node = box.current;
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    if (node && opener) openers.set(node, opener);
    if (node && !node.contains(document.activeElement)) {
      (node.querySelector<HTMLElement>("[data-autofocus]") ?? node).focus();
    }
    return () => {
      const active = document.activeElement;
      // Only take the focus back from this dialog, never from another one still open.
      const ours = !active || active === document.body || !active.isConnected || (node !== null && node.contains(active));
      const target = focusTarget(opener);
      if (ours && target) target.focus();
    };
  }, []);

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab") return;
    const node = event.currentTarget;
    const items = Array.from(node.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) {
      event.preventDefault();
      node.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === node || !node.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !node.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };

  // Only a click that starts and ends on the backdrop closes: selecting text
  // in the box and letting go outside it must not.
  const onBackdropDown = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    pressedOnBackdrop.current = event.target === event.currentTarget;
    // Pressing the backdrop must not drop the focus out of the dialog onto the page.
    if (pressedOnBackdrop.current) event.preventDefault();
  };
  const onBackdropClick = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    const fromBackdrop = pressedOnBackdrop.current && event.target === event.currentTarget;
    pressedOnBackdrop.current = false;
    if (fromBackdrop && onDismiss) onDismiss();
  };

  return (
    <div class={`backdrop layer-${layer}`} onMouseDown={onBackdropDown} onClick={onBackdropClick}>
      <div
        ref={box}
        class={boxClass ? `dialog ${boxClass}` : "dialog"}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onClick={(event) => event.stopPropagation()}
      >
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

/** Runs a bridge call whose answer the caller does not need; a failure is silent. */
function fireAndForget(run: () => Promise<unknown>) {
  Promise.resolve()
    .then(run)
    .catch(() => {});
}

const openExternal = (url: string) => fireAndForget(() => kelvanto().openExternal(url));

// ---------------------------------------------------------------------------
// About

/** The author's picture from the web, replaced once by the bundled one when it cannot load. */
function Avatar() {
  const [fallback, setFallback] = useState(false);
  const onError = () => {
    if (!fallback) setFallback(true);
  };
  return (
    <img
      class="avatar"
      src={fallback ? avatarUrl : AVATAR_URL}
      data-fallback={fallback ? "" : undefined}
      alt=""
      draggable={false}
      referrerpolicy="no-referrer"
      onError={onError}
    />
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
        <h2 class="about-title">Kelvanto 墨简</h2>
        <p class="about-tagline">批量压缩 · 格式转换 · 尺寸调整</p>
        <p class="about-version num">版本 {version || "1.0.0"}</p>
      </div>
      <div class="about-body">
        <div class="author-card">
          <Avatar />
          <div class="author-text">
            <b>{AUTHOR_NAME}</b>
            <span class="author-bio">{AUTHOR_BIO}</span>
          </div>
          <button type="button" class="link-btn author-home" title={AUTHOR_HOME_URL} onClick={() => openExternal(AUTHOR_HOME_URL)}>
            主页
            <Icon name="external" size={12} />
          </button>
        </div>
        <div class="about-links">
          {aboutLinks.map((link) => (
            <button type="button" key={link.label} class="about-link" title={link.url} onClick={() => openExternal(link.url)}>
              <span class="about-link-label">{link.label}</span>
              <span class="about-link-url num">{shortAddress(link.url)}</span>
              <Icon name="external" size={14} />
            </button>
          ))}
        </div>
        <button type="button" class="btn btn-ghost btn-block" disabled={checking} onClick={onCheckUpdate}>
          {checking ? "正在检查…" : "检查更新"}
        </button>
        <p class="about-pill">图片只在本机处理 · 不上传</p>
        <p class="about-foot">{ABOUT_FOOT}</p>
      </div>
    </DialogShell>
  );
}

// ---------------------------------------------------------------------------
// Preferences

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

// ---------------------------------------------------------------------------
// Compare

export interface PreviewDialogProps {
  entry: ListEntry | null;
  onClose(): void;
  onToast(text: string, tone?: "ok" | "error"): void;
}

const PREVIEW_SIZE = 1400;

interface Previews {
  /** Which entry and output the previews belong to. */
  key: string;
  original: string;
  output: string;
  loading: boolean;
}

function previewKey(entry: ListEntry | null): string {
  return entry ? JSON.stringify([entry.id, entry.path, entry.result?.outputPath ?? ""]) : "";
}

function dims(width: number, height: number): string {
  return `${width}×${height}`;
}

function describe(parts: string[]): string {
  return parts.filter((part) => part !== "").join(" · ");
}

export function PreviewDialog({ entry, onClose, onToast }: PreviewDialogProps) {
  const key = previewKey(entry);
  const [previews, setPreviews] = useState<Previews>({ key: "", original: "", output: "", loading: false });

  const path = entry?.path ?? "";
  const outputPath = entry?.result?.outputPath ?? "";

  // New previews whenever another file or another result is shown; a reply
  // for an earlier one, or after closing, is dropped.
  useEffect(() => {
    if (key === "") {
      setPreviews({ key, original: "", output: "", loading: false });
      return;
    }
    let current = true;
    setPreviews({ key, original: "", output: "", loading: true });
    const asUrl = (url: unknown) => (typeof url === "string" ? url : "");
    Promise.resolve()
      .then(() => kelvanto().preview(path, PREVIEW_SIZE))
      .then(
        (url) => {
          if (current) setPreviews((p) => ({ ...p, original: asUrl(url), loading: false }));
        },
        () => {
          if (current) setPreviews((p) => ({ ...p, loading: false }));
        },
      );
    if (outputPath !== "") {
      Promise.resolve()
        .then(() => kelvanto().preview(outputPath, PREVIEW_SIZE))
        .then(
          (url) => {
            if (current) setPreviews((p) => ({ ...p, output: asUrl(url) }));
          },
          () => {},
        );
    }
    return () => {
      current = false;
    };
  }, [key]);

  if (!entry) return null;

  // Until the effect has caught up with a new entry, show it as loading rather than the old pictures.
  const shown = previews.key === key ? previews : { key, original: "", output: "", loading: true };
  const result = entry.result;
  const sized = !!result && result.outputSize > 0;
  const saving = sized ? savingPercent(result!.inputSize, result!.outputSize) : 0;

  const copy = () => {
    const target = outputPath;
    Promise.resolve()
      .then(() => kelvanto().copyImageToClipboard(target))
      .then(
        (ok) => ok === true,
        () => false,
      )
      .then((ok) => onToast(ok ? "已复制压缩后的图片" : "复制失败", ok ? "ok" : "error"));
  };

  return (
    <DialogShell label="对比预览" layer="base" boxClass="compare" onDismiss={onClose}>
      <div class="compare-head">
        <div class="compare-title">
          <h2 class="ellipsis" title={entry.name}>
            {entry.name}
          </h2>
          <p class="muted ellipsis-start" title={entry.dir}>
            <bdi>{entry.dir}</bdi>
          </p>
        </div>
        <CloseButton title="关闭" onClick={onClose} />
      </div>
      <div class="compare-panes">
        <div class="pane">
          <div class="pane-caption">
            <span class="pane-title">原图</span>
            <span class="pane-meta num">{describe([formatBytes(entry.size), dims(entry.width, entry.height), formatLabel(entry.format)])}</span>
          </div>
          <div class="pane-canvas" data-testid="original-canvas">
            {shown.original ? <img src={shown.original} alt="" draggable={false} /> : <span class="pane-placeholder">{shown.loading ? "载入中…" : "无法预览"}</span>}
          </div>
        </div>
        <div class="pane">
          <div class="pane-caption">
            <span class="pane-title">压缩后</span>
            <span class="pane-meta num">
              {sized ? describe([formatBytes(result!.outputSize), dims(result!.width, result!.height), formatLabel(result!.format)]) : "—"}
            </span>
          </div>
          <div class="pane-canvas" data-testid="output-canvas">
            {shown.output ? (
              <img src={shown.output} alt="" draggable={false} />
            ) : (
              <span class="pane-placeholder">{result ? "结果不可预览" : "压缩完成后可查看对比"}</span>
            )}
          </div>
        </div>
      </div>
      <div class="compare-foot">
        <div class="compare-facts">
          {sized ? (
            <>
              <span class={saving < 0 ? "saving-badge warm" : "saving-badge"}>{saving > 0 ? `节省 ${saving}%` : "体积未减小"}</span>
              <span class="muted num">
                {formatBytes(result!.inputSize)} → {formatBytes(result!.outputSize)}
              </span>
              {result!.quality ? <span class="muted">质量 {result!.quality}</span> : null}
              {result!.message ? <span class="muted compare-message">{result!.message}</span> : null}
            </>
          ) : (
            <span class="muted">选择图片后可在这里查看前后对比</span>
          )}
        </div>
        <div class="compare-actions">
          <button type="button" class="btn btn-ghost btn-small" onClick={() => fireAndForget(() => kelvanto().showItemInFolder(path))}>
            <Icon name="external" />
            原图位置
          </button>
          {outputPath !== "" && (
            <>
              <button type="button" class="btn btn-ghost btn-small" onClick={copy}>
                <Icon name="copy" />
                复制结果
              </button>
              <button type="button" class="btn btn-ghost btn-small" onClick={() => fireAndForget(() => kelvanto().showItemInFolder(outputPath))}>
                <Icon name="external" />
                输出位置
              </button>
            </>
          )}
        </div>
      </div>
    </DialogShell>
  );
}

// ---------------------------------------------------------------------------
// Update offer and notice

export interface UpdateDialogProps {
  offer: UpdateInfo | null;
  onLater(): void;
  onDownload(): void;
}

export function UpdateDialog({ offer, onLater, onDownload }: UpdateDialogProps) {
  if (!offer) return null;
  const forced = offer.editionForce === true;
  const edition = offer.editionName || (offer.editionNumber ? String(offer.editionNumber) : "");
  const notes = typeof offer.describe === "string" ? offer.describe.trim() : "";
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
      {forced && <p class="forced-note">此版本需要更新后继续使用</p>}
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
        <button type="button" class="btn btn-primary" data-autofocus onClick={onClose}>
          知道了
        </button>
      </div>
    </DialogShell>
  );
}
