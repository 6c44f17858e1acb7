// The maker's web addresses shown in the about box. Every address opened
// through the shell must have its host on the shell's allow-list
// (src/app/allowed_hosts.hpp); the avatar is only shown as a picture.

export const AVATAR_URL = "https://app.marlowtek.cn/avatar/qorin.png";
export const AUTHOR_HOME_URL = "https://qorin.dev/";
export const SPONSOR_URL = "https://app.marlowtek.cn/sponsor/";

export const AUTHOR_NAME = "Qorin";
export const AUTHOR_BIO = "独立开发者，做顺手好用的小工具";
export const ABOUT_FOOT = "Kelvanto 墨简 · GPL-3.0-or-later · © Marlowtek";

export interface AboutLink {
  label: string;
  url: string;
}

export const aboutLinks: readonly AboutLink[] = [
  { label: "赞助支持", url: SPONSOR_URL },
  { label: "个人博客", url: AUTHOR_HOME_URL },
  { label: "工作室", url: "https://marlowtek.cn/" },
  { label: "产品官网", url: "https://kelvanto.cn/" },
];

/** An address as the about box shows it: without its scheme and without a trailing "/". */
export function shortAddress(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/\/$/, "");
}
