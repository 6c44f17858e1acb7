import type { JSX } from "preact";
import { Icon } from "./icons";
import "./MainArea.css";

export interface AddActions {
  onPickImages(): void;
  onPickFolder(): void;
}

export function EmptyState({ reading, onPickImages, onPickFolder }: AddActions & { reading: boolean }) {
  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && event.key === "Enter") {
      event.preventDefault();
      onPickImages();
    }
  };
  const stop = (event: Event) => event.stopPropagation();
  return (
    <div class="empty-state" role="button" tabIndex={0} onClick={onPickImages} onKeyDown={onKeyDown}>
      <div class="empty-icon">
        <Icon name="image" size={44} />
      </div>
      <h2 class="empty-title">把图片拖到这里</h2>
      <p class="empty-formats">支持 JPG、PNG、WebP、AVIF、TIFF、GIF、BMP、HEIC、SVG</p>
      <div class="empty-actions" onClick={stop} onKeyDown={stop}>
        <button type="button" class="btn btn-primary" disabled={reading} onClick={onPickImages}>
          <Icon name="plus" />
          选择图片
        </button>
        <button type="button" class="btn btn-ghost" disabled={reading} onClick={onPickFolder}>
          <Icon name="folder" />
          添加文件夹
        </button>
      </div>
      <p class="empty-foot">
        <span>压缩后可保留原目录结构</span>
        <i class="sep-dot" />
        <span>输出到独立文件夹，不覆盖原图</span>
        <i class="sep-dot" />
        <span>参考同类软件补齐：目标体积、批量命名、EXIF 清理</span>
      </p>
    </div>
  );
}

export interface ListToolbarProps extends AddActions {
  count: number;
  checked: number;
  reading: boolean;
  running: boolean;
  onClear(): void;
}

export function ListToolbar({ count, checked, reading, running, onPickImages, onPickFolder, onClear }: ListToolbarProps) {
  return (
    <div class="list-toolbar">
      <div class="list-count">
        <span class="caps-label">待处理</span>
        <b class="num">{count}</b>
        <span class="muted">张</span>
        {checked !== count && <span class="muted">· 已勾选 {checked}</span>}
        {reading && <span class="muted">· 正在读取…</span>}
      </div>
      <div class="list-actions">
        <button type="button" class="btn btn-ghost btn-small" disabled={running || reading} onClick={onPickImages}>
          <Icon name="plus" />
          图片
        </button>
        <button type="button" class="btn btn-ghost btn-small" disabled={running || reading} onClick={onPickFolder}>
          <Icon name="folder" />
          文件夹
        </button>
        <button type="button" class="btn btn-ghost btn-small" disabled={running} onClick={onClear}>
          <Icon name="trash" />
          清空
        </button>
      </div>
    </div>
  );
}

export function DropOverlay({ visible }: { visible: boolean }) {
  if (!visible) return null;
  return (
    <div class="drop-overlay" data-testid="drop-overlay">
      <div class="drop-card">
        <Icon name="image" size={36} class="accent-text" />
        <b>松开鼠标，加入处理列表</b>
        <span class="muted">支持文件夹，自动读取其中的图片</span>
      </div>
    </div>
  );
}
