import { DialogShell } from "./DialogShell";
import "./NoticeDialog.css";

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
