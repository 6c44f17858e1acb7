import type { JSX } from "preact";
import logoUrl from "../../../icons/kelvanto.svg";
import "./icons.css";

export type IconName =
  | "plus"
  | "folder"
  | "image"
  | "cross"
  | "trash"
  | "sun"
  | "moon"
  | "monitor"
  | "play"
  | "stop"
  | "external"
  | "copy"
  | "eye"
  | "check"
  | "warning"
  | "chevronDown";

// Line icons on a 24 × 24 grid, stroked in the current text colour.
const shapes: Record<IconName, JSX.Element> = {
  plus: <path d="M12 5v14M5 12h14" />,
  folder: <path d="M3.5 7.2a1.7 1.7 0 0 1 1.7-1.7h3.9l2.1 2.3h7.6a1.7 1.7 0 0 1 1.7 1.7v7.8a1.7 1.7 0 0 1-1.7 1.7H5.2a1.7 1.7 0 0 1-1.7-1.7z" />,
  image: (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2.6" />
      <circle cx="9" cy="9.6" r="1.6" />
      <path d="M4 17.2l4.6-4.4 3.6 3.3 2.8-2.6 4.6 4.3" />
    </>
  ),
  cross: <path d="M6.5 6.5l11 11M17.5 6.5l-11 11" />,
  trash: <path d="M4.5 7h15M9.5 7V4.8h5V7M6.6 7l.8 11.6a1.6 1.6 0 0 0 1.6 1.4h6a1.6 1.6 0 0 0 1.6-1.4L17.4 7M10.2 10.8v5.6M13.8 10.8v5.6" />,
  sun: (
    <>
      <circle cx="12" cy="12" r="3.8" />
      <path d="M12 2.8v2.1M12 19.1v2.1M2.8 12h2.1M19.1 12h2.1M5.5 5.5L7 7M17 17l1.5 1.5M5.5 18.5L7 17M17 7l1.5-1.5" />
    </>
  ),
  moon: <path d="M19.6 14.6A7.8 7.8 0 0 1 9.4 4.4a7.8 7.8 0 1 0 10.2 10.2z" />,
  monitor: (
    <>
      <rect x="3" y="4.2" width="18" height="12.3" rx="2" />
      <path d="M8.5 20.2h7M12 16.5v3.7" />
    </>
  ),
  play: <path d="M8 5.6v12.8a.8.8 0 0 0 1.2.7l10-6.4a.8.8 0 0 0 0-1.4l-10-6.4a.8.8 0 0 0-1.2.7z" fill="currentColor" />,
  stop: <rect x="6.2" y="6.2" width="11.6" height="11.6" rx="2.6" fill="currentColor" />,
  external: <path d="M13.8 4.5h5.7v5.7M19.5 4.5l-8.6 8.6M17.2 13.6v4.4a1.5 1.5 0 0 1-1.5 1.5H6a1.5 1.5 0 0 1-1.5-1.5V8.3A1.5 1.5 0 0 1 6 6.8h4.4" />,
  copy: (
    <>
      <rect x="8.5" y="8.5" width="11.5" height="11.5" rx="2" />
      <path d="M15.5 8.5V5.6A1.6 1.6 0 0 0 13.9 4H5.6A1.6 1.6 0 0 0 4 5.6v8.3a1.6 1.6 0 0 0 1.6 1.6h2.9" />
    </>
  ),
  eye: (
    <>
      <path d="M2.6 12s3.5-6.3 9.4-6.3S21.4 12 21.4 12s-3.5 6.3-9.4 6.3S2.6 12 2.6 12z" />
      <circle cx="12" cy="12" r="2.9" />
    </>
  ),
  check: <path d="M5.2 12.6l4.3 4.3 9.3-9.6" />,
  warning: <path d="M10.6 4.6a1.6 1.6 0 0 1 2.8 0l7.4 13.1a1.6 1.6 0 0 1-1.4 2.4H4.6a1.6 1.6 0 0 1-1.4-2.4zM12 9.6v4.4M12 16.9v.1" />,
  chevronDown: <path d="M6.5 9.5l5.5 5.5 5.5-5.5" />,
};

export function Icon({ name, size = 16, class: className }: { name: IconName; size?: number; class?: string }) {
  return (
    <svg
      class={className ? `icon ${className}` : "icon"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.7"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {shapes[name]}
    </svg>
  );
}

/** The application mark: the program's icon (icons/kelvanto.svg), the picture the desktop shows too. */
export function Logo({ size = 26 }: { size?: number }) {
  return <img class="logo" src={logoUrl} width={size} height={size} alt="" draggable={false} />;
}
