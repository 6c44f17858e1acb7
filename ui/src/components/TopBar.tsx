import type { Theme } from "../lib/helpers";
import { Icon, Logo, type IconName } from "./icons";
import "./TopBar.css";

// The button names the mode a click moves to.
const themeButton: Record<Theme, { icon: IconName; title: string }> = {
  light: { icon: "moon", title: "切换深色模式" },
  dark: { icon: "monitor", title: "跟随系统" },
  system: { icon: "sun", title: "切换浅色模式" },
};

export function TopBar({ theme, onCycleTheme }: { theme: Theme; onCycleTheme(): void }) {
  const next = themeButton[theme] ?? themeButton.light;
  return (
    <header class="top-bar">
      <div class="brand">
        <Logo size={30} />
        <div class="brand-text">
          <span class="brand-mark">KELVANTO</span>
          <span class="brand-name">墨简</span>
        </div>
        <span class="brand-tag">批量压缩 · 格式转换 · 尺寸调整</span>
      </div>
      <div class="top-actions">
        <span class="privacy-pill">
          <i class="privacy-dot" />
          本地处理 · 图片不上传
        </span>
        <button type="button" class="icon-btn icon-btn-framed" title={next.title} aria-label={next.title} onClick={onCycleTheme}>
          <Icon name={next.icon} />
        </button>
      </div>
    </header>
  );
}
