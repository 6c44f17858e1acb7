import { formatBytes } from "../lib/helpers";
import type { SummaryFigures } from "../lib/summary";
import { Icon } from "./icons";

// The bottom band: totals, progress and the start/cancel buttons. Its full
// look (figure styling, gradient) is still to come.
export interface SummaryBarProps {
  figures: SummaryFigures;
  running: boolean;
  cancelling: boolean;
  cancelled: boolean;
  lastOutputDir: string;
  onStart(): void;
  onCancel(): void;
  onOpenOutput(): void;
}

export function SummaryBar({ figures, running, cancelling, cancelled, lastOutputDir, onStart, onCancel, onOpenOutput }: SummaryBarProps) {
  const f = figures;
  let state: string;
  if (running) state = cancelling ? "正在取消…" : `处理中 ${f.processedCount}/${f.totalCount}`;
  else if (cancelled) state = `已取消 · 完成 ${f.doneCount}/${f.totalCount}`;
  else state = f.savingsShown ? "完成" : "就绪";
  if (f.failedCount > 0) state += ` · ${f.failedCount} 个失败`;

  let fill = 0;
  if (running) fill = f.processedCount > 0 ? Math.max(3, f.progressPercent) : 0;
  else if (f.savingsShown) fill = Math.min(100, f.progressPercent);

  return (
    <footer class="summary-bar">
      <div class="summary-figures">
        <div class="figure">
          <span class="caps-label">{f.savingsShown ? "累计节省" : "节省"}</span>
          <span class="figure-value num">
            {f.savingsShown ? (
              <>
                {formatBytes(f.savedBytes)} <span class="accent-text">{f.percent}%</span>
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
        <div class="figure">
          <span class="caps-label">进度</span>
          <span class="figure-value num">
            {f.doneCount + f.failedCount} <small class="muted">/ {f.totalCount}</small>
          </span>
        </div>
      </div>
      <div class="summary-progress" aria-hidden={!running}>
        <div class="progress-track">
          <div class={f.failedCount ? "progress-fill warn" : "progress-fill"} style={{ width: `${fill}%` }} />
        </div>
        <span class="progress-text" data-testid="progress-text">
          {state}
        </span>
      </div>
      <div class="summary-actions">
        {lastOutputDir && (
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
          <button type="button" class="btn btn-primary" disabled={f.totalCount === 0} onClick={onStart}>
            <Icon name="play" />
            {f.doneCount > 0 ? "重新压缩" : "开始压缩"}
          </button>
        )}
      </div>
    </footer>
  );
}
