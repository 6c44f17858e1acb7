import type { ComponentChildren } from "preact";
import type { JobOptions, OutputOptions, ResizeOptions } from "../types";
import { Group, NumberField, Segmented, Select, Toggle, type Choice } from "./controls";
import { Icon } from "./icons";
import "./SettingsPanel.css";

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

const qualityModes: ReadonlyArray<Choice<string>> = [
  { value: "quality", label: "指定质量" },
  { value: "target", label: "目标体积" },
];

export const qualityPresets: ReadonlyArray<{ label: string; value: number }> = [
  { label: "极小", value: 45 },
  { label: "轻量", value: 68 },
  { label: "均衡", value: 78 },
  { label: "高清", value: 90 },
  { label: "近无损", value: 100 },
];

const outputFormats: ReadonlyArray<Choice<string>> = [
  { value: "auto", label: "保持原格式" },
  { value: "jpeg", label: "JPG · 通用照片" },
  { value: "png", label: "PNG · 透明与图形" },
  { value: "webp", label: "WebP · 体积更小" },
  { value: "avif", label: "AVIF · 极致压缩" },
  { value: "tiff", label: "TIFF · 印刷存档" },
];

const resizeModes: ReadonlyArray<Choice<string>> = [
  { value: "percent", label: "按百分比" },
  { value: "longest", label: "按最长边" },
  { value: "width", label: "指定宽度" },
  { value: "height", label: "指定高度" },
  { value: "exact", label: "自定义宽 × 高" },
];

const outputModes: ReadonlyArray<Choice<string>> = [
  { value: "same", label: "原文件夹" },
  { value: "custom", label: "指定文件夹" },
];

const conflictChoices: ReadonlyArray<Choice<string>> = [
  { value: "rename", label: "自动加序号" },
  { value: "overwrite", label: "覆盖同名文件" },
  { value: "skip", label: "跳过不处理" },
];

export const templateTokens = ["{name}", "{suffix}", "{index}", "{date}", "{width}", "{height}"] as const;

const SUFFIX_MAX = 40;
const PIXELS = { min: 16, max: 20000, whole: true };

/** The first `max` characters (code points, as the native side counts them). */
function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join("") : text;
}

/** Share of the slider track that is filled, in percent. */
export function qualityFill(quality: number): number {
  if (typeof quality !== "number" || !Number.isFinite(quality)) return 0;
  return Math.min(100, Math.max(0, quality));
}

function Field({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="field">
      <span class="field-label">{label}</span>
      {children}
    </div>
  );
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { options, locked, onChange, onResize, onOutput, onPickOutput, onReset, onOpenSettings, onAbout, onCheckUpdate, checkingUpdate, version } = props;
  const resize = options.resize;
  const output = options.output;
  const isJpeg = options.outputFormat === "jpeg";
  const isTarget = options.qualityMode === "target";
  const custom = output.mode === "custom";

  return (
    <aside class="settings-panel" aria-label="压缩设置">
      <div class="panel-title">
        <span class="caps-label">压缩设置</span>
        <button type="button" class="link-btn" disabled={locked} onClick={onReset}>
          恢复默认
        </button>
      </div>

      <Group title="压缩等级">
        <Segmented label="压缩模式" choices={qualityModes} value={options.qualityMode} disabled={locked} onChange={(qualityMode) => onChange({ qualityMode })} />
        {isTarget ? (
          <Field label="每张不超过">
            <div class="field-row">
              <NumberField label="每张不超过" value={options.targetKB} min={5} max={200000} whole suffix="KB" disabled={locked} onChange={(targetKB) => onChange({ targetKB })} />
              <span class="field-note">自动搜索质量，尺寸不变</span>
            </div>
          </Field>
        ) : (
          <>
            <div class="quality">
              <div class="quality-head">
                <span class="field-label">质量</span>
                <span class="quality-badge num">{options.quality}</span>
              </div>
              <div class="slider">
                <div class="slider-track">
                  <div class="slider-fill" style={{ width: `${qualityFill(options.quality)}%` }} />
                </div>
                <input
                  type="range"
                  aria-label="质量"
                  min={1}
                  max={100}
                  step={1}
                  value={Number.isFinite(options.quality) ? options.quality : 1}
                  disabled={locked}
                  onInput={(event) => onChange({ quality: Math.round(Number(event.currentTarget.value)) })}
                />
              </div>
            </div>
            <div class="presets">
              {qualityPresets.map((preset) => (
                <button
                  type="button"
                  key={preset.label}
                  class={preset.value === options.quality ? "chip active" : "chip"}
                  aria-pressed={preset.value === options.quality}
                  disabled={locked}
                  onClick={() => onChange({ quality: preset.value, qualityMode: "quality" })}
                >
                  <span>{preset.label}</span>
                  <small class="num">{preset.value}</small>
                </button>
              ))}
            </div>
          </>
        )}
        {!isJpeg && !isTarget && (
          <Toggle label="无损编码" hint="适合 PNG / WebP / AVIF / TIFF，体积略大" checked={options.lossless === true} disabled={locked} onChange={(lossless) => onChange({ lossless })} />
        )}
      </Group>

      <Group title="输出格式">
        <Select label="输出格式" choices={outputFormats} value={options.outputFormat} disabled={locked} onChange={(outputFormat) => onChange({ outputFormat })} />
        {isJpeg && <p class="note">JPG 不支持透明背景，透明区域会填充为白色。</p>}
        {options.outputFormat === "avif" && <p class="note">AVIF 体积最小，部分老版本软件无法预览。</p>}
      </Group>

      <Group title="尺寸调整" hint={resize.enabled ? undefined : "未启用"}>
        <Toggle label="调整图片尺寸" checked={resize.enabled === true} disabled={locked} onChange={(enabled) => onResize({ enabled })} />
        {resize.enabled && (
          <>
            <Select label="尺寸模式" choices={resizeModes} value={resize.mode} disabled={locked} onChange={(mode) => onResize({ mode })} />
            {resize.mode === "percent" && (
              <NumberField label="百分比" value={resize.percent} min={1} max={400} suffix="%" disabled={locked} onChange={(percent) => onResize({ percent })} />
            )}
            {resize.mode === "longest" && (
              <NumberField label="最长边" value={resize.longest} {...PIXELS} suffix="px 最长边" disabled={locked} onChange={(longest) => onResize({ longest })} />
            )}
            {resize.mode === "width" && (
              <div class="field-row">
                <NumberField label="宽度" value={resize.width} {...PIXELS} suffix="px 宽" disabled={locked} onChange={(width) => onResize({ width })} />
                <span class="field-note">高度等比缩放</span>
              </div>
            )}
            {resize.mode === "height" && (
              <div class="field-row">
                <NumberField label="高度" value={resize.height} {...PIXELS} suffix="px 高" disabled={locked} onChange={(height) => onResize({ height })} />
                <span class="field-note">宽度等比缩放</span>
              </div>
            )}
            {resize.mode === "exact" && (
              <>
                <div class="field-row exact-size">
                  <NumberField class="narrow" label="宽度" value={resize.width} {...PIXELS} suffix="宽" disabled={locked} onChange={(width) => onResize({ width })} />
                  <span class="times">×</span>
                  <NumberField class="narrow" label="高度" value={resize.height} {...PIXELS} suffix="高" disabled={locked} onChange={(height) => onResize({ height })} />
                </div>
                <Toggle
                  label="锁定宽高比例"
                  hint={resize.lockAspect ? "等比缩放并完整放入框内" : "按指定宽高拉伸"}
                  checked={resize.lockAspect === true}
                  disabled={locked}
                  onChange={(lockAspect) => onResize({ lockAspect })}
                />
              </>
            )}
            <Toggle label="不放大图片" hint="原图小于目标尺寸时保持原样" checked={resize.noUpscale === true} disabled={locked} onChange={(noUpscale) => onResize({ noUpscale })} />
          </>
        )}
      </Group>

      <Group title="保存位置">
        <Segmented label="保存位置" choices={outputModes} value={output.mode} disabled={locked} onChange={(mode) => onOutput({ mode })} />
        {custom && (
          <button type="button" class="folder-btn" title={output.dir || undefined} disabled={locked} onClick={onPickOutput}>
            <Icon name="folder" />
            {output.dir ? (
              <span class="folder-path num">
                <bdi>{output.dir}</bdi>
              </span>
            ) : (
              <span class="folder-path muted">选择输出文件夹</span>
            )}
          </button>
        )}
        <Field label="文件名模板">
          <input
            type="text"
            class="template-input"
            aria-label="文件名模板"
            spellcheck={false}
            value={output.template}
            disabled={locked}
            onInput={(event) => onOutput({ template: event.currentTarget.value })}
          />
          <div class="tokens">
            {templateTokens.map((token) => (
              <button type="button" key={token} class="token num" disabled={locked} onClick={() => onOutput({ template: `${output.template ?? ""}${token}` })}>
                {token}
              </button>
            ))}
          </div>
        </Field>
        <Field label="文件名后缀">
          <input
            type="text"
            aria-label="文件名后缀"
            maxLength={SUFFIX_MAX}
            spellcheck={false}
            placeholder="例如 _min"
            value={output.suffix}
            disabled={locked}
            onInput={(event) => onOutput({ suffix: cut(event.currentTarget.value, SUFFIX_MAX) })}
          />
        </Field>
        <Field label="重名处理">
          <Select label="重名处理" choices={conflictChoices} value={output.conflict} disabled={locked} onChange={(conflict) => onOutput({ conflict })} />
        </Field>
        {custom && (
          <Toggle label="保留子文件夹结构" hint="导入文件夹时按原层级输出" checked={output.keepStructure === true} disabled={locked} onChange={(keepStructure) => onOutput({ keepStructure })} />
        )}
      </Group>

      <Group title="其他">
        <Toggle label="仅保留更小的结果" hint="重新编码变大时沿用原图" checked={options.onlyIfSmaller === true} disabled={locked} onChange={(onlyIfSmaller) => onChange({ onlyIfSmaller })} />
        <Toggle label="保留 EXIF 信息" hint="默认移除拍摄位置等元数据" checked={options.keepMetadata === true} disabled={locked} onChange={(keepMetadata) => onChange({ keepMetadata })} />
      </Group>

      <div class="panel-foot">
        <div class="panel-links">
          <button type="button" class="link-btn" onClick={onOpenSettings}>
            设置
          </button>
          <button type="button" class="link-btn" onClick={onAbout}>
            关于 Kelvanto
          </button>
          <button type="button" class="link-btn" disabled={checkingUpdate} onClick={onCheckUpdate}>
            {checkingUpdate ? "检查中…" : "检查更新"}
          </button>
        </div>
        <span class="panel-version num">v{version}</span>
      </div>
    </aside>
  );
}
