import { DialogShell } from "./DialogShell";
import "./NoticeDialog.css";

/**
 * A notice the user closes. Without a `title` it is the update check's answer;
 * with one, `text` is said under it.
 */
export interface Notice {
  text: string;
  error: boolean;
  version: string;
  title?: string;
}

export function NoticeDialog({ notice, onClose }: { notice: Notice | null; onClose(): void }) {
  if (!notice) return null;
  const title = notice.title ?? (notice.error ? "检查更新失败" : notice.text);
  const line = notice.title || notice.error ? notice.text : `当前版本 ${notice.version || "1.0.0"}`;
  return (
    <DialogShell label={title} layer="notice" boxClass="notice" onDismiss={onClose}>
      <h2>{title}</h2>
      <p class="muted">{line}</p>
      <div class="dialog-actions center">
        <button type="button" class="btn btn-primary" data-autofocus onClick={onClose}>
          知道了
        </button>
      </div>
    </DialogShell>
  );
}
