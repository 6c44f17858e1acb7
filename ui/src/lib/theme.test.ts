import { describe, expect, it, vi } from "vitest";
import { systemTheme } from "../test/fakeDom";
import type { Palette, Theme } from "./helpers";
import { applyTheme, watchSystemTheme } from "./theme";

describe("applyTheme", () => {
  it.each<[Theme, Palette, boolean, string]>([
    ["light", "pink", true, "light"],
    ["dark", "blue", false, "dark"],
    ["system", "green", true, "dark"],
    ["system", "system", false, "light"],
  ])("%s / %s with a dark system %s resolves to %s", (theme, palette, dark, mode) => {
    systemTheme.dark = dark;
    const root = document.createElement("html");
    applyTheme(theme, palette, root);
    expect(root.getAttribute("data-theme")).toBe(mode);
    expect(root.getAttribute("data-palette")).toBe(palette);
    expect(root.style.colorScheme).toBe(mode);
  });

  it("reports system changes until the watch is stopped", () => {
    const onChange = vi.fn();
    const stop = watchSystemTheme(onChange);
    systemTheme.set(true);
    stop();
    systemTheme.set(false);
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});
