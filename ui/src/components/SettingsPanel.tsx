import type { JobOptions, OutputOptions, ResizeOptions } from "../types";
import { Icon } from "./icons";

export interface SettingsPanelProps {
  options: JobOptions;
  locked: boolean;
  onChange(patch: Partial<JobOptions>): void;
  onResize(patch: Partial<ResizeOptions>): void;
  onOutput(patch: Partial<OutputOptions>): void;
  onPickOutput(): void;
  onReset(): void;
  onOpenSettings(): void;
  onAbout(): void;
  onCheckUpdate(): void;
  checkingUpdate: boolean;
  version: string;
}

// The options column. For now it carries the title row, the output folder and
// the foot links; the full set of controls comes with the settings panel work.
export function SettingsPanel({ options, locked, onOutput, onPickOutput, onReset, onOpenSettings, onAbout, onCheckUpdate, checkingUpdate, version }: SettingsPanelProps) {
  const output = options.output;
  return (
    <aside class="settings-panel" aria-label="压缩设置">
      <div class="panel-title">
        <span class="caps-label">压缩设置</span>
        <button type="button" class="link-btn" disabled={locked} onClick={onReset}>
          恢复默认
        </button>
      </div>
      <section class="group">
        <div class="group-head">
          <span class="group-title">输出位置</span>
        </div>
        <div class="segmented" role="group" aria-label="输出位置">
          <button type="button" class={output.mode === "custom" ? "active" : ""} disabled={locked} onClick={() => onOutput({ mode: "custom" })}>
            指定文件夹
          </button>
          <button type="button" class={output.mode === "same" ? "active" : ""} disabled={locked} onClick={() => onOutput({ mode: "same" })}>
            原图旁边
          </button>
        </div>
        <div class="output-dir">
          <span class="output-dir-path num" title={output.dir}>
            <bdi>{output.dir || "—"}</bdi>
          </span>
          <button type="button" class="btn btn-ghost btn-small" disabled={locked} onClick={onPickOutput}>
            <Icon name="folder" />
            选择
          </button>
        </div>
      </section>
      <div class="panel-foot">
        <button type="button" class="link-btn" onClick={onOpenSettings}>
          设置
        </button>
        <button type="button" class="link-btn" onClick={onAbout}>
          关于
        </button>
        <button type="button" class="link-btn" disabled={checkingUpdate} onClick={onCheckUpdate}>
          {checkingUpdate ? "正在检查…" : "检查更新"}
        </button>
        <span class="muted num">v{version}</span>
      </div>
    </aside>
  );
}
