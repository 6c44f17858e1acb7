import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Palette } from "../lib/helpers";
import { applyTheme } from "../lib/theme";
import { systemTheme } from "../test/fakeDom";
import layoutCss from "../app/App.css?raw";
import toastCss from "../components/Toast.css?raw";
import fileTableCss from "../components/FileTable.css?raw";
import dialogCss from "../components/dialogs/DialogShell.css?raw";
import previewCss from "../components/dialogs/PreviewDialog.css?raw";
import summaryCss from "../components/SummaryBar.css?raw";
import baseCss from "./base.css?raw";
import controlsCss from "./controls.css?raw";
import paletteCss from "./palette.css?raw";

// The colour sets, the window layout and the layers the assertions below read.
const css = [paletteCss, layoutCss, dialogCss, toastCss].join("\n");

// The colour sets, one column per palette, as the design's table gives them. The soft shadow's
// 2 px blur under the cards is drawn as three 1 px steps of its tint, the same within a few levels.
const palettes: Palette[] = ["pink", "blue", "green", "red", "yellow", "system"];

const lightTable = `
| --bg | #fbeef4 | #eef4fb | #eef8f2 | #fbf0ef | #fbf6ee | #f2f4f7 |
| --surface-2 | #fdf3f7 | #f3f7fd | #f3faf6 | #fdf5f4 | #fdf9f3 | #f6f7f9 |
| --surface-3 | #f9e6ee | #e6eef9 | #e6f4ec | #f9e9e7 | #f9f1e6 | #ebeef3 |
| --ink | #3a2730 | #243044 | #243a30 | #3a2726 | #3a3224 | #1f2430 |
| --ink-2 | #5c4550 | #41546c | #415c4c | #5c4543 | #5c5341 | #3d4658 |
| --muted | #7a6874 | #66788f | #667a6e | #7a6866 | #7a7160 | #667085 |
| --line | #eed1de | #d1deed | #d1e8db | #eed5d1 | #eee2d1 | #d6dbe5 |
| --line-strong | #e2b9ca | #b9cbe2 | #b9d9c6 | #e2bfb9 | #e2d2b9 | #c0c7d4 |
| --accent | #c62f6b | #2f6bc6 | #2f8a5b | #c63a3a | #c6902f | #5b6578 |
| --accent-hover | #ad2560 | #2559ad | #25734b | #ad2f2f | #ad7a25 | #4a5364 |
| --accent-ink | #fff7fa | #f5f9ff | #f5fff9 | #fff7f7 | #fffbf5 | #f7f8fa |
| --accent-soft | #fbe3ee | #e3eefb | #e3f5eb | #fbe5e5 | #fbeedf | #e8ebf1 |
| --rose | #ef6195 | #5b8fe0 | #4faf7d | #e06a6a | #e0b05b | #7a8498 |
| --shadow-soft | 0 1px 0 #7a224206, 0 2px 0 #7a224204, 0 3px 0 #7a224201, 0 10px 30px #7a224217 | 0 1px 0 #224a7a06, 0 2px 0 #224a7a04, 0 3px 0 #224a7a01, 0 10px 30px #224a7a17 | 0 1px 0 #226a4a06, 0 2px 0 #226a4a04, 0 3px 0 #226a4a01, 0 10px 30px #226a4a17 | 0 1px 0 #7a282206, 0 2px 0 #7a282204, 0 3px 0 #7a282201, 0 10px 30px #7a282217 | 0 1px 0 #7a5a2206, 0 2px 0 #7a5a2204, 0 3px 0 #7a5a2201, 0 10px 30px #7a5a2217 | 0 1px 0 #28324606, 0 2px 0 #28324604, 0 3px 0 #28324601, 0 10px 30px #28324617 |
| --shadow-pop | 0 20px 60px #4a12283d | 0 20px 60px #12284a3d | 0 20px 60px #123a283d | 0 20px 60px #4a16123d | 0 20px 60px #4a32123d | 0 20px 60px #141c2a3d |
| --dot | #ef61951a | #2f6bc61a | #2f8a5b1a | #c63a3a1a | #c6902f1a | #5b65781a |
`;
const lightCommon = { "--surface": "#fff", "--warm": "#9a5a2e", "--warm-soft": "#fbeedf", "--danger": "#bc3a55", "--danger-soft": "#fbe4e9" };

const darkTable = `
| --bg | #160f13 | #0f131a | #0f1612 | #160f0f | #16130f | #12151a |
| --surface | #1f151b | #151b24 | #15201a | #1f1515 | #1f1b15 | #181c23 |
| --surface-2 | #251820 | #1a2130 | #1a2820 | #251818 | #252018 | #1e232c |
| --surface-3 | #2c1d25 | #212a3a | #213028 | #2c1d1d | #2c271d | #262c37 |
| --ink | #f4e8ee | #e8eef6 | #e8f4ee | #f4e8e8 | #f4efe8 | #eef1f6 |
| --ink-2 | #d8c3cd | #c3cedd | #c3d8cc | #d8c3c3 | #d8cfc3 | #c8ced9 |
| --muted | #a8919c | #91a0b4 | #91a89a | #a89191 | #a89c91 | #97a0b0 |
| --line | #382430 | #243040 | #24382e | #382424 | #383024 | #2a313d |
| --line-strong | #4a3040 | #314056 | #314a3c | #4a3030 | #4a4030 | #3a4354 |
| --accent | #f07ba6 | #6ea8f0 | #62c48f | #ef7b7b | #e0b45b | #9aa5b8 |
| --accent-hover | #ff93b8 | #8cbcff | #7ad6a4 | #ff9393 | #f0c874 | #b0bacb |
| --accent-ink | #2a0d1a | #0d1a2a | #0d2a1a | #2a0d0d | #2a1f0d | #141820 |
| --accent-soft | #3a1f2b | #1f2b3d | #1f3328 | #3a1f1f | #3a321f | #2a313c |
`;
const darkCommon = {
  "--warm": "#e0a468",
  "--warm-soft": "#36251a",
  "--danger": "#ef8b9b",
  "--danger-soft": "#3a1c22",
  "--shadow-soft": "0 1px 0 #00000020, 0 2px 0 #00000013, 0 3px 0 #00000005, 0 12px 34px #00000057",
  "--shadow-pop": "0 24px 70px #0009",
};

type ColourSet = Record<string, string>;

function columns(table: string): Record<Palette, ColourSet> {
  const sets = Object.fromEntries(palettes.map((p) => [p, {} as ColourSet])) as Record<Palette, ColourSet>;
  for (const line of table.trim().split("\n")) {
    const [name, ...values] = line.split("|").map((cell) => cell.trim()).filter(Boolean);
    palettes.forEach((palette, i) => (sets[palette][name] = values[i]));
  }
  return sets;
}

function expectedSets(): Array<[string, Palette, ColourSet]> {
  const light = columns(lightTable);
  const dark = columns(darkTable);
  return palettes.flatMap((palette): Array<[string, Palette, ColourSet]> => [
    ["light", palette, { ...lightCommon, ...light[palette] }],
    // The dark sets keep the light rose; their dots are the dark accent at 1a.
    ["dark", palette, { ...darkCommon, ...dark[palette], "--rose": light[palette]["--rose"], "--dot": `${dark[palette]["--accent"]}1a` }],
  ]);
}

const root = () => document.documentElement;
const colourOf = (name: string) => getComputedStyle(root()).getPropertyValue(name).trim().replace(/\s+/g, " ").toLowerCase();

describe("colour sets", () => {
  let sheet: HTMLStyleElement;
  beforeAll(() => {
    sheet = document.createElement("style");
    sheet.textContent = css;
    document.head.appendChild(sheet);
  });
  afterAll(() => sheet.remove());

  it.each(expectedSets())("paints %s %s with every colour of its set", (mode, palette, expected) => {
    applyTheme(mode === "dark" ? "dark" : "light", palette);
    const seen = Object.fromEntries(Object.keys(expected).map((name) => [name, colourOf(name)]));
    expect(seen).toEqual(expected);
  });

  // Painted without a graphics processor, a blur under 4 px takes the slow way over the whole card:
  // 75 ms more for every repaint of the window, where a wider blur or a step costs next to nothing.
  it.each(expectedSets())("gives the %s %s cards no blur under 4 px", (mode, palette) => {
    applyTheme(mode === "dark" ? "dark" : "light", palette);
    const blurs = colourOf("--shadow-soft")
      .split(",")
      .map((shadow) => parseFloat(shadow.trim().split(" ")[2] ?? "0"));
    expect(blurs.filter((blur) => blur > 0 && blur < 4)).toEqual([]);
  });

  it("paints light pink on a bare root, the first paint before the script runs", () => {
    root().removeAttribute("data-theme");
    root().removeAttribute("data-palette");
    const [, , lightPink] = expectedSets()[0];
    expect(Object.fromEntries(Object.keys(lightPink).map((name) => [name, colourOf(name)]))).toEqual(lightPink);
  });

  it("takes the dark set of the palette while the system is dark in the mode that follows it", () => {
    systemTheme.dark = true;
    applyTheme("system", "green");
    expect([colourOf("--bg"), colourOf("--accent")]).toEqual(["#0f1612", "#62c48f"]);
  });

  it("switches to the narrow layout at 1220 px", () => {
    expect(css).toMatch(/@media \(max-width: 1220px\) \{\s*:root \{\s*--panel: 316px;/);
  });
});

/** The declarations of the rule whose whole selector is `selector`, comments left out. */
function block(selector: string, source = css): Record<string, string> {
  const escaped = selector.replace(/[[\]"().*]/g, (c) => `\\${c}`);
  const uncommented = source.replace(/\/\*[\s\S]*?\*\//g, "");
  // The selector starts a rule: nothing but space since the previous rule's end.
  const match = new RegExp(`(^|\\})\\s*${escaped} \\{([^}]*)\\}`).exec(uncommented);
  if (!match) throw new Error(`no rule for ${selector}`);
  return Object.fromEntries(
    match[2]
      .split(";")
      .map((d) => d.trim())
      .filter(Boolean)
      .map((d) => [d.slice(0, d.indexOf(":")).trim(), d.slice(d.indexOf(":") + 1).trim()]),
  );
}

describe("layers", () => {
  it("stacks the dialogs, the notice and the toast in their layers", () => {
    const layer = (selector: string) => Number(block(selector)["z-index"]);
    expect([layer(".backdrop"), layer(".backdrop.layer-prefs"), layer(".toast"), layer(".backdrop.layer-notice")]).toEqual([70, 80, 80, 90]);
    expect(block(".toast")).toMatchObject({ top: "70px", right: "362px" });
  });
});

describe("dialogs", () => {
  // Painted without compositing, each frame of a fade over the whole window repaints all of it.
  it("fade in, but open at once when the page is painted in software", () => {
    expect([block(".backdrop").animation, block(".dialog").animation]).toEqual(["fade-in 0.16s ease-out", "pop-in 0.18s ease-out"]);
    expect(block(':root[data-paint="software"] .backdrop,\n:root[data-paint="software"] .dialog').animation).toBe("none");
  });

  // There the box comes on its own first: the dimmed window and the box's wide shadow follow a frame later.
  it("show the box before the backdrop and the shadow when the page is painted in software", () => {
    expect(block(':root[data-paint="software"] .backdrop:not(.dimmed)')).toEqual({ visibility: "hidden" });
    expect(block(':root[data-paint="software"] .backdrop:not(.dimmed) .dialog')).toEqual({ visibility: "visible", "box-shadow": "none" });
  });
});

describe("focus rings", () => {
  const px = (value: string) => parseFloat(value);
  const ring = block(":focus-visible", baseCss);
  // How far the ring reaches outside its control; a text field's glow is its box shadow's spread.
  const reach = px(ring["outline-offset"]) + px(ring.outline.split(" ")[0]);

  it("leaves room for the ring and a field's glow when a control is scrolled into view", () => {
    const glow = px(block('input[type="text"]:focus,\ninput[type="number"]:focus,\nselect:focus', controlsCss)["box-shadow"].split(" ")[3]);
    const margin = px(block(":where(a[href], button, input, select, textarea, [tabindex])", baseCss)["scroll-margin"]);
    expect(margin).toBeGreaterThanOrEqual(Math.max(reach, glow) + 1);
  });

  // A row spans the list, which clips what lies outside it; a segment's ring lies over its neighbour.
  it("draws a row's ring inside the row and a ring over the controls beside it", () => {
    const row = block(".file-row:focus-visible", fileTableCss);
    expect(px(row["outline-offset"]) + px(ring.outline.split(" ")[0])).toBeLessThanOrEqual(0);
    expect(block(":where(:focus-visible)", baseCss)["z-index"]).toBe("1");
  });

  it("gives the dialogs' backdrop one pixel to scroll, and none to the user", () => {
    expect(block(".backdrop").overflow).toBe("hidden");
    expect(block(".backdrop::after")).toMatchObject({ position: "absolute", top: "0", height: "calc(100% + 1px)", visibility: "hidden" });
  });
});

describe("summary bar", () => {
  // Painted in software, the fill's transition would repaint the bar every frame of a job.
  it("eases the progress fill, but not when the page is painted in software", () => {
    expect(block(".progress-fill", summaryCss).transition).toBe("width 0.28s");
    expect(block(':root[data-paint="software"] .progress-fill', summaryCss).transition).toBe("none");
  });
});

describe("fonts", () => {
  const families = (stack: string) => stack.split(",").map((name) => name.trim().replace(/^"|"$/g, ""));

  it("names the fonts of a Linux desktop first and keeps the others as fallbacks", () => {
    const root = block(":root", baseCss);
    expect(families(root["--sans"])).toEqual(["Noto Sans CJK SC", "Segoe UI", "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Noto Sans SC", "sans-serif"]);
    expect(families(root["--mono"])).toEqual(["Noto Sans Mono", "DejaVu Sans Mono", "Cascadia Mono", "JetBrains Mono", "SF Mono", "Consolas", "Courier New", "monospace"]);
  });
});

describe("selection", () => {
  // WebKitGTK reads only the prefixed property; the plain one is for everything else.
  const selectable = (declarations: Record<string, string>) => [declarations["-webkit-user-select"], declarations["user-select"]];

  it("keeps the interface's own text from being selected", () => {
    expect(selectable(block("body", baseCss))).toEqual(["none", "none"]);
  });

  it.each([
    ["text fields", "input,\ntextarea", baseCss],
    ["file names and folders in the list", ".c-name .file-name,\n.c-name .file-sub", fileTableCss],
    ["the compared file's name and folder", ".compare-title", previewCss],
  ])("lets %s be selected", (_, selector, source) => {
    expect(selectable(block(selector, source))).toEqual(["text", "text"]);
  });
});
