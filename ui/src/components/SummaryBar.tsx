import { formatBytes } from "../lib/helpers";
import type { SummaryFigures } from "../lib/summary";
import { Icon } from "./icons";
import "./SummaryBar.css";

export interface SummaryBarProps {
  figures: SummaryFigures;
  running: boolean;
  cancelling: boolean;
  cancelled: boolean;
  /** The job waits for the previous one to end before it starts its files. */
  waiting: boolean;
  lastOutputDir: string;
  onStart(): void;
  onCancel(): void;
  onOpenOutput(): void;
}

/** The state line under the progress track. */
export function progressText(f: SummaryFigures, running: boolean, cancelling: boolean, cancelled: boolean, waiting: boolean): string {
  let text: string;
  if (running) text = cancelling ? "正在取消…" : waiting ? "等待上一个任务结束…" : `处理中 ${f.processedCount}/${f.totalCount}`;
  else if (cancelled) text = `已取消 · 完成 ${f.doneCount}/${f.totalCount}`;
  else text = f.savingsShown ? "完成" : "就绪";
  if (f.failedCount > 0) text += ` · ${f.failedCount} 个失败`;
  return text;
}

/** Width of the progress fill in percent. */
export function progressFill(f: SummaryFigures, running: boolean): number {
  if (running) return f.processedCount > 0 ? Math.max(3, f.progressPercent) : 0;
  return f.savingsShown ? Math.min(100, f.progressPercent) : 0;
}

export function SummaryBar({ figures: f, running, cancelling, cancelled, waiting, lastOutputDir, onStart, onCancel, onOpenOutput }: SummaryBarProps) {
  const fill = progressFill(f, running);
  return (
    <footer class="summary-bar">
      <div class="summary-figures">
        <div class="figure figure-main">
          <span class="caps-label">{f.savingsShown ? "累计节省" : "节省"}</span>
          <span class="figure-value num" data-testid="saved-figure">
            {f.savingsShown ? (
              <>
                {/* Nothing saved, or outputs that grew: a dash, and the percentage tells by how much. */}
                {formatBytes(f.savedBytes)}
                <span class={f.percent < 0 ? "figure-percent warm" : "figure-percent"}>{f.percent}%</span>
              </>
            ) : (
              "—"
            )}
          </span>
        </div>
        <div class="figure">
          <span class="caps-label">原始</span>
          <span class="figure-value num">{f.savingsShown ? formatBytes(f.totalIn) : "—"}</span>
        </div>
        <div class="figure">
          <span class="caps-label">输出</span>
          <span class="figure-value num">{f.savingsShown ? formatBytes(f.totalOut) : "—"}</span>
        </div>
        <div class="figure figure-count">
          <span class="caps-label">进度</span>
          <span class="figure-value num" data-testid="count-figure">
            {f.doneCount + f.failedCount}
            <small class="figure-small">/ {f.totalCount}</small>
          </span>
        </div>
      </div>
      <div class="summary-progress" aria-hidden={running ? undefined : "true"}>
        <div class="progress-track">
          <div class={f.failedCount !== 0 ? "progress-fill warn" : "progress-fill"} data-testid="progress-fill" style={{ width: `${fill}%` }} />
        </div>
        <span class="progress-text" data-testid="progress-text">
          {progressText(f, running, cancelling, cancelled, waiting)}
        </span>
      </div>
      <div class="summary-actions">
        {lastOutputDir !== "" && (
          <button type="button" class="btn btn-ghost" disabled={running} onClick={onOpenOutput}>
            <Icon name="folder" />
            打开输出目录
          </button>
        )}
        {running ? (
          <button type="button" class="btn btn-danger" disabled={cancelling} onClick={onCancel}>
            <Icon name="stop" />
            {cancelling ? "取消中…" : "取消"}
          </button>
        ) : (
          <button type="button" class="btn btn-primary" disabled={f.checkedCount === 0} onClick={onStart}>
            <Icon name="play" />
            {f.doneCount > 0 ? "重新压缩" : "开始压缩"}
          </button>
        )}
      </div>
    </footer>
  );
}
