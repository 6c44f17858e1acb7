import { useState } from "preact/hooks";
import avatarUrl from "../../assets/avatar.png";
import { kelvanto } from "../../bridge/bridge";
import { fireAndForget } from "../../bridge/fireAndForget";
import { ABOUT_FOOT, AUTHOR_BIO, AUTHOR_HOME_URL, AUTHOR_NAME, AVATAR_URL, aboutLinks, shortAddress } from "../../lib/links";
import { Icon, Logo } from "../icons";
import { CloseButton, DialogShell } from "./DialogShell";
import "./AboutDialog.css";

const openExternal = (url: string) => fireAndForget(() => kelvanto().openExternal(url));

/** The author's picture from the web, replaced once by the bundled one when it cannot load. */
function Avatar() {
  const [fallback, setFallback] = useState(false);
  const onError = () => {
    if (!fallback) setFallback(true);
  };
  return (
    <img
      class="avatar"
      src={fallback ? avatarUrl : AVATAR_URL}
      data-fallback={fallback ? "" : undefined}
      alt=""
      draggable={false}
      referrerpolicy="no-referrer"
      onError={onError}
    />
  );
}

export interface AboutDialogProps {
  open: boolean;
  version: string;
  checking: boolean;
  onCheckUpdate(): void;
  onClose(): void;
}

export function AboutDialog({ open, version, checking, onCheckUpdate, onClose }: AboutDialogProps) {
  if (!open) return null;
  return (
    <DialogShell label="关于 Kelvanto" layer="base" boxClass="about" onDismiss={onClose}>
      <CloseButton title="关闭" onClick={onClose} />
      <div class="about-head">
        <div class="about-logo">
          <Logo size={56} />
        </div>
        <h2 class="about-title">Kelvanto 墨简</h2>
        <p class="about-tagline">批量压缩 · 格式转换 · 尺寸调整</p>
        <p class="about-version num">版本 {version || "1.0.0"}</p>
      </div>
      <div class="about-body">
        <div class="author-card">
          <Avatar />
          <div class="author-text">
            <b>{AUTHOR_NAME}</b>
            <span class="author-bio">{AUTHOR_BIO}</span>
          </div>
          <button type="button" class="link-btn author-home" title={AUTHOR_HOME_URL} onClick={() => openExternal(AUTHOR_HOME_URL)}>
            主页
            <Icon name="external" size={12} />
          </button>
        </div>
        <div class="about-links">
          {aboutLinks.map((link) => (
            <button type="button" key={link.label} class="about-link" title={link.url} onClick={() => openExternal(link.url)}>
              <span class="about-link-label">{link.label}</span>
              <span class="about-link-url num">{shortAddress(link.url)}</span>
              <Icon name="external" size={14} />
            </button>
          ))}
        </div>
        <button type="button" class="btn btn-ghost btn-block" disabled={checking} onClick={onCheckUpdate}>
          {checking ? "正在检查…" : "检查更新"}
        </button>
        <p class="about-pill">图片只在本机处理 · 不上传</p>
        <p class="about-foot">{ABOUT_FOOT}</p>
      </div>
    </DialogShell>
  );
}
