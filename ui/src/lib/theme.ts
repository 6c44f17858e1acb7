import type { Palette, Theme } from "./helpers";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function darkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

export function systemPrefersDark(): boolean {
  return darkQuery()?.matches === true;
}

export function resolveTheme(theme: Theme): "light" | "dark" {
  if (theme === "system") return systemPrefersDark() ? "dark" : "light";
  return theme;
}

export function applyTheme(theme: Theme, palette: Palette, root: HTMLElement = document.documentElement): void {
  const mode = resolveTheme(theme);
  root.setAttribute("data-theme", mode);
  root.setAttribute("data-palette", palette);
  // Lets the web view's own controls and scrollbars follow.
  root.style.colorScheme = mode;
}

/** Calls `onChange` whenever the system's dark-mode preference flips; returns the stop function. */
export function watchSystemTheme(onChange: () => void): () => void {
  const query = darkQuery();
  if (!query) return () => {};
  const listener = () => onChange();
  if (typeof query.addEventListener === "function") {
    query.addEventListener("change", listener);
    return () => query.removeEventListener("change", listener);
  }
  query.addListener(listener);
  return () => query.removeListener(listener);
}

export const nextTheme: Record<Theme, Theme> = { light: "dark", dark: "system", system: "light" };
