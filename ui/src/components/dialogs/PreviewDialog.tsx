import { useEffect, useState } from "preact/hooks";
import { kelvanto } from "../../bridge/bridge";
import { fireAndForget } from "../../bridge/fireAndForget";
import { formatBytes, formatLabel, savingPercent, type ListEntry } from "../../lib/helpers";
import { Icon } from "../icons";
import { CloseButton, DialogShell } from "./DialogShell";
import "./PreviewDialog.css";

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
  /** Each side loads on its own: a large output can answer long after its original. */
  originalLoading: boolean;
  outputLoading: boolean;
}

const noPreviews = (key: string, outputPath: string): Previews => ({
  key,
  original: "",
  output: "",
  originalLoading: key !== "",
  outputLoading: key !== "" && outputPath !== "",
});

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
  const [previews, setPreviews] = useState<Previews>(() => noPreviews("", ""));

  const path = entry?.path ?? "";
  const outputPath = entry?.result?.outputPath ?? "";

  // New previews whenever another file or another result is shown; a reply
  // for an earlier one, or after closing, is dropped.
  useEffect(() => {
    setPreviews(noPreviews(key, outputPath));
    if (key === "") return;
    let current = true;
    const asUrl = (url: unknown) => (typeof url === "string" ? url : "");
    Promise.resolve()
      .then(() => kelvanto().preview(path, PREVIEW_SIZE))
      .then(
        (url) => {
          if (current) setPreviews((p) => ({ ...p, original: asUrl(url), originalLoading: false }));
        },
        () => {
          if (current) setPreviews((p) => ({ ...p, originalLoading: false }));
        },
      );
    if (outputPath !== "") {
      Promise.resolve()
        .then(() => kelvanto().preview(outputPath, PREVIEW_SIZE))
        .then(
          (url) => {
            if (current) setPreviews((p) => ({ ...p, output: asUrl(url), outputLoading: false }));
          },
          () => {
            if (current) setPreviews((p) => ({ ...p, outputLoading: false }));
          },
        );
    }
    return () => {
      current = false;
    };
  }, [key]);

  if (!entry) return null;

  // Until the effect has caught up with a new entry, show it as loading rather than the old pictures.
  const shown = previews.key === key ? previews : noPreviews(key, outputPath);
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
            {shown.original ? <img src={shown.original} alt="" draggable={false} /> : <span class="pane-placeholder">{shown.originalLoading ? "载入中…" : "无法预览"}</span>}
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
              <span class="pane-placeholder">{shown.outputLoading ? "载入中…" : result ? "结果不可预览" : "压缩完成后可查看对比"}</span>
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
