import type { UpdateInfo } from "../../types";
import { CloseButton, DialogShell } from "./DialogShell";
import "./UpdateDialog.css";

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
