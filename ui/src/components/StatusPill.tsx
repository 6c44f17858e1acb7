import type { ListEntry } from "../lib/helpers";
import { Icon } from "./icons";
import "./StatusPill.css";

export function StatusPill({ entry }: { entry: ListEntry }) {
  switch (entry.status) {
    case "running":
      return (
        <span class="pill pill-accent">
          <span class="spinner" aria-hidden="true" />
          处理中
        </span>
      );
    case "done":
      return (
        <span class="pill pill-accent">
          <Icon name="check" size={12} />
          完成
        </span>
      );
    case "original":
      return <span class="pill pill-neutral">保留原图</span>;
    case "size-missed":
      return (
        <span class="pill pill-warning" title={entry.result?.message || undefined}>
          <Icon name="warning" size={12} />
          最小结果
        </span>
      );
    case "error": {
      const tip = entry.result ? entry.result.message : entry.error;
      return (
        <span class="pill pill-error" title={tip || undefined}>
          <Icon name="warning" size={12} />
          {entry.result ? "失败" : "无法读取"}
        </span>
      );
    }
    case "skipped":
      return <span class="pill pill-neutral">已跳过</span>;
    case "cancelled":
      return <span class="pill pill-neutral">已取消</span>;
    default:
      return <span class="pill pill-idle">等待</span>;
  }
}
