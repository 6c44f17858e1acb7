import { memo } from "preact/compat";
import { useEffect, useRef } from "preact/hooks";
import type { JSX } from "preact";
import { formatBytes, formatLabel, savingPercent, type ListEntry } from "../lib/helpers";
import { Icon } from "./icons";
import { useRowWindow } from "./rowWindow";
import { StatusPill } from "./StatusPill";
import { Thumb } from "./Thumb";
import "./FileTable.css";

export interface RowHandlers {
  onSelect(entry: ListEntry): void;
  onToggle(id: string): void;
  onRemove(id: string): void;
}

export interface FileTableProps extends RowHandlers {
  entries: ListEntry[];
  selectedId: string | null;
  locked: boolean;
  scrollToken?: number;
}

interface FileRowProps extends RowHandlers {
  entry: ListEntry;
  /** The row's place in the whole list, from 0. */
  index: number;
  selected: boolean;
  locked: boolean;
}

/** What a row shows about its latest result. */
export function rowFigures(entry: ListEntry) {
  const result = entry.result;
  const sized = !!result && result.inputSize > 0 && result.outputSize > 0;
  const saving = sized ? savingPercent(result!.inputSize, result!.outputSize) : 0;
  return {
    outputSize: result && result.outputSize > 0 ? result.outputSize : 0,
    saving,
    gauge: sized ? Math.min(100, Math.max(3, saving)) : 100,
    badge: formatLabel(entry.format) || "—",
    resultSize: result && result.width !== 0 ? `${result.width}×${result.height}` : null,
  };
}

const stop = (event: Event) => event.stopPropagation();

function FileRowView({ entry, index, selected, locked, onSelect, onToggle, onRemove }: FileRowProps) {
  const figures = rowFigures(entry);
  const result = entry.result;
  const ownSize = entry.width > 0 && entry.height > 0 ? `${entry.width}×${entry.height}` : null;

  const select = () => {
    if (!locked) onSelect(entry);
  };
  // A press that moved and left text selected was a drag over the name or the folder to copy
  // them, not a click to open the compare dialog.
  const pressedAt = useRef({ x: 0, y: 0 });
  const onMouseDown = (event: MouseEvent) => {
    pressedAt.current = { x: event.clientX, y: event.clientY };
  };
  const onClick = (event: MouseEvent) => {
    const moved = Math.hypot(event.clientX - pressedAt.current.x, event.clientY - pressedAt.current.y) > 3;
    if (moved && window.getSelection()?.isCollapsed === false) return;
    select();
  };
  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    // Keys pressed on the checkbox or the buttons belong to them.
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      select();
    }
  };

  const classes = ["file-row"];
  if (selected) classes.push("selected");
  if (!entry.enabled) classes.push("off");
  if (entry.status === "running") classes.push("running");

  return (
    <div
      class={classes.join(" ")}
      role="row"
      aria-rowindex={index + 2}
      tabIndex={0}
      aria-selected={selected}
      onMouseDown={onMouseDown}
      onClick={onClick}
      onKeyDown={onKeyDown}
      data-id={entry.id}
    >
      <div class="cell c-check" role="cell" onClick={stop}>
        <input
          type="checkbox"
          checked={entry.enabled}
          disabled={locked}
          aria-label={`包含 ${entry.name}`}
          onChange={() => onToggle(entry.id)}
        />
      </div>
      <div class="cell c-thumb" role="cell">
        <Thumb path={entry.path} name={entry.name} supported={entry.supported} />
      </div>
      <div class="cell c-badge" role="cell">
        <span class={`badge badge-${entry.format ? entry.format.toLowerCase() : "other"}`}>{figures.badge}</span>
      </div>
      <div class="cell c-name" role="cell">
        <div class="file-name" title={entry.path}>
          {entry.name}
        </div>
        <div class="file-sub">{entry.supported ? entry.dir : entry.error || "无法读取"}</div>
      </div>
      <div class="cell c-dims num" role="cell">
        {ownSize ? (
          <>
            {ownSize}
            {figures.resultSize && figures.resultSize !== ownSize && (
              <>
                {" "}
                <span class="dims-result">
                  {"→ "}
                  <span class="accent-text">{figures.resultSize}</span>
                </span>
              </>
            )}
          </>
        ) : (
          "—"
        )}
      </div>
      <div class="cell c-size num" role="cell">
        {formatBytes(entry.size)}
      </div>
      <div class="cell c-size num" role="cell">
        {figures.outputSize > 0 ? `${formatBytes(figures.outputSize)}${result?.status === "size-missed" ? " *" : ""}` : "—"}
      </div>
      <div class="cell c-saving" role="cell">
        {result && result.outputSize > 0 ? (
          <>
            <span class="gauge" aria-hidden="true">
              <span class="gauge-fill" style={{ width: `${figures.gauge}%` }} />
            </span>
            <span class="saving-text num">{figures.saving > 0 ? `−${figures.saving}%` : "0%"}</span>
          </>
        ) : (
          <span class="muted">—</span>
        )}
      </div>
      <div class="cell c-status" role="cell">
        <StatusPill entry={entry} />
      </div>
      <div class="cell c-actions" role="cell" onClick={stop}>
        <button type="button" class="icon-btn" title="预览对比" aria-label="预览对比" disabled={locked} onClick={() => onSelect(entry)}>
          <Icon name="eye" />
        </button>
        <button type="button" class="icon-btn" title="移除" aria-label="移除" disabled={locked} onClick={() => onRemove(entry.id)}>
          <Icon name="cross" />
        </button>
      </div>
    </div>
  );
}

// The handlers live as long as the view, so a row is drawn again only when its
// own entry, its place, its selection or the lock changes.
export const FileRow = memo(
  FileRowView,
  (before, after) =>
    before.entry === after.entry && before.index === after.index && before.selected === after.selected && before.locked === after.locked,
);

// The height of `.file-row` in FileTable.css, in every layout and at every zoom.
const ROW_HEIGHT = 64;

export function FileTable({ entries, selectedId, locked, scrollToken = 0, onSelect, onToggle, onRemove }: FileTableProps) {
  const body = useRef<HTMLDivElement>(null);
  // Only the rows in view and a margin around them are in the page: a thousand rows would make
  // every change of the list, and every frame of a running job, cost a thousand rows' work.
  const { start, end } = useRowWindow(body, entries.length, ROW_HEIGHT);

  useEffect(() => {
    if (scrollToken !== 0 && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [scrollToken]);

  return (
    <div class="file-table card" role="table" aria-label="文件列表" aria-rowcount={entries.length + 1}>
      <div class="file-head" role="row" aria-rowindex={1}>
        <div role="columnheader" />
        <div role="columnheader" />
        <div role="columnheader" />
        <div role="columnheader">文件</div>
        <div role="columnheader">尺寸</div>
        <div role="columnheader" class="num right">
          原始
        </div>
        <div role="columnheader" class="num right">
          压缩后
        </div>
        <div role="columnheader" class="h-saving">节省</div>
        <div role="columnheader">状态</div>
        <div role="columnheader" />
      </div>
      <div class="file-body" role="rowgroup" ref={body}>
        {start > 0 && <div class="file-spacer" aria-hidden="true" style={{ height: `${start * ROW_HEIGHT}px` }} />}
        {entries.slice(start, end).map((entry, i) => (
          <FileRow
            key={entry.id}
            entry={entry}
            index={start + i}
            selected={entry.id === selectedId}
            locked={locked}
            onSelect={onSelect}
            onToggle={onToggle}
            onRemove={onRemove}
          />
        ))}
        {end < entries.length && <div class="file-spacer" aria-hidden="true" style={{ height: `${(entries.length - end) * ROW_HEIGHT}px` }} />}
      </div>
    </div>
  );
}
