import { describe, expect, it } from "vitest";
import css from "./app.css?raw";

// The stylesheet is checked as text: happy-dom does not resolve custom properties.

function block(selector: string): Record<string, string> {
  const escaped = selector.replace(/[[\]"().*]/g, (c) => `\\${c}`);
  const match = new RegExp(`(^|\\n)${escaped} \\{([^}]*)\\}`).exec(css);
  if (!match) throw new Error(`no rule for ${selector}`);
  return Object.fromEntries(
    match[2]
      .split(";")
      .map((d) => d.trim())
      .filter(Boolean)
      .map((d) => [d.slice(0, d.indexOf(":")).trim(), d.slice(d.indexOf(":") + 1).trim()]),
  );
}

const colourVariables = [
  "--bg", "--surface", "--surface-2", "--surface-3", "--ink", "--ink-2", "--muted", "--line", "--line-strong",
  "--accent", "--accent-hover", "--accent-ink", "--accent-soft", "--rose", "--warm", "--warm-soft",
  "--danger", "--danger-soft", "--shadow-soft", "--shadow-pop", "--dot",
];

describe("colour sets", () => {
  it("defines every colour variable for light pink on the bare root, the first paint", () => {
    const root = block(":root");
    for (const name of colourVariables) expect(root[name], name).toBeDefined();
    expect(root["--bg"]).toBe("#fbeef4");
  });

  it.each([
    ["system", "#5b6578", "#9aa5b8"],
    ["blue", "#2f6bc6", "#6ea8f0"],
    ["yellow", "#c6902f", "#e0b45b"],
  ])("gives the %s palette its light and dark accents and dots", (palette, light, dark) => {
    expect(block(`:root[data-palette="${palette}"]`)["--accent"]).toBe(light);
    const darkSet = block(`:root[data-theme="dark"][data-palette="${palette}"]`);
    expect(darkSet["--accent"]).toBe(dark);
    expect(darkSet["--dot"]).toBe(`${dark}1a`);
  });

  it("switches to the narrow layout at 1220 px", () => {
    expect(css).toMatch(/@media \(max-width: 1220px\) \{\s*:root \{\s*--panel: 316px;/);
  });
});

describe("layers", () => {
  it("stacks the dialogs, the notice and the toast in their layers", () => {
    const layer = (selector: string) => Number(block(selector)["z-index"]);
    expect([layer(".backdrop"), layer(".backdrop.layer-prefs"), layer(".toast"), layer(".backdrop.layer-notice")]).toEqual([70, 80, 80, 90]);
    expect(block(".toast")).toMatchObject({ top: "70px", right: "362px" });
  });
});
