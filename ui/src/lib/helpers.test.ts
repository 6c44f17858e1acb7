import { describe, expect, it } from "vitest";
import { inspected, listEntry } from "../test/fixtures";
import {
  defaultOptions,
  defaultOutputDir,
  dirnameOf,
  formatBytes,
  formatLabel,
  mergeEntries,
  normalizeOptions,
  normalizePalette,
  normalizePrefs,
  normalizeTheme,
  percentOf,
  savingPercent,
  type ListEntry,
} from "./helpers";

describe("formatBytes", () => {
  it.each([
    [512, "512 B"],
    [1024, "1.0 KB"],
    [1280, "1.3 KB"],
    [1536, "1.5 KB"],
    [153600, "150 KB"],
    [102359, "100.0 KB"],
    [1048575, "1024 KB"],
    [1024 ** 2 * 1.25, "1.3 MB"],
    [1024 ** 4, "1024 GB"],
    [0, "—"],
    [-5, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("%s → %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it("rounds an exact half up", () => {
    expect(formatBytes(1.25 * 1024)).toBe("1.3 KB");
    expect(formatBytes(2.75 * 1024)).toBe("2.8 KB");
  });
});

describe("savingPercent and percentOf", () => {
  it.each([
    [1000, 500, 50],
    [1000, 0, 0],
    [0, 500, 0],
    [1000, 1200, -20],
    // Exact halves: 14.5 % must show 15, -2.5 % must show -2.
    [200, 171, 15],
    [200, 205, -2],
    [1000, 985, 2],
    [4, 1, 75],
    [3, 2, 33],
    [2 ** 52, 2 ** 51, 50],
  ])("savingPercent(%s, %s) = %s", (input, output, expected) => {
    expect(savingPercent(input, output)).toBe(expected);
  });

  it("treats missing sizes as nothing saved", () => {
    expect(savingPercent(undefined, 10)).toBe(0);
    expect(savingPercent(10, null)).toBe(0);
  });

  it.each([
    [3, 10, 30],
    [1, 8, 13], // 12.5 goes up
    [29, 200, 15], // 14.5 goes up
    [0, 10, 0],
    [5, 0, 0],
  ])("percentOf(%s, %s) = %s", (part, whole, expected) => {
    expect(percentOf(part, whole)).toBe(expected);
  });
});

describe("formatLabel", () => {
  it.each([
    ["jpeg", "JPG"],
    ["jpg", "JPG"],
    ["heif", "HEIC"],
    ["heic", "HEIC"],
    ["tif", "TIFF"],
    ["webp", "WEBP"],
    ["jxl", "JXL"],
    ["", ""],
  ])("%s → %s", (format, label) => {
    expect(formatLabel(format)).toBe(label);
  });
});

describe("normalisers", () => {
  it("gives a fresh copy of the defaults when nothing is stored", () => {
    const a = normalizeOptions(undefined);
    expect(a).toEqual(defaultOptions);
    a.resize.width = 1;
    expect(defaultOptions.resize.width).toBe(1920);
    expect(normalizeOptions([1, 2])).toEqual(defaultOptions);
  });

  it("lays stored keys over the defaults, one level down for resize and output, keeping unknown keys", () => {
    const result = normalizeOptions({ quality: 90, resize: { enabled: true }, output: 5, extra: "kept" });
    expect(result).toEqual({ ...defaultOptions, quality: 90, resize: { ...defaultOptions.resize, enabled: true }, extra: "kept" });
  });

  it("fills preferences and checks theme and palette ids", () => {
    expect(normalizePrefs({ includeSubfolders: false })).toEqual({
      contextMenu: false,
      checkUpdateOnLaunch: true,
      includeSubfolders: false,
      openOutputWhenDone: false,
    });
    expect(normalizePrefs(null).checkUpdateOnLaunch).toBe(true);
    expect([normalizeTheme("blue"), normalizeTheme("system"), normalizeTheme(undefined)]).toEqual(["light", "system", "light"]);
    expect([normalizePalette("purple"), normalizePalette("system"), normalizePalette(3)]).toEqual(["pink", "system", "pink"]);
  });
});

describe("mergeEntries", () => {
  const listed = (path: string): ListEntry => listEntry(path);

  it("skips paths already listed, ignoring letter case where paths fold case", () => {
    const list = [listed("C:\\Pics\\A.JPG")];
    const result = mergeEntries(list, [inspected("C:\\pics\\a.jpg"), inspected("C:\\pics\\b.png")]);
    expect(result.added).toBe(1);
    expect(result.skipped).toBe(1);
    expect(result.list.map((e) => e.path)).toEqual(["C:\\Pics\\A.JPG", "C:\\pics\\b.png"]);
  });

  it("keeps files that differ only in letter case on a case-sensitive system", () => {
    const result = mergeEntries([listed("/p/A.jpg")], [inspected("/p/a.jpg")], false);
    expect(result.added).toBe(1);
  });

  it("counts a path repeated within one inspection once as skipped and returns the old list when nothing is new", () => {
    const list = [listed("/p/a.png")];
    const same = mergeEntries(list, [inspected("/p/a.png")]);
    expect(same.list).toBe(list);
    const twice = mergeEntries([], [inspected("/p/x.png", { id: "1-0" }), inspected("/p/x.png", { id: "1-1" })]);
    expect([twice.added, twice.skipped]).toEqual([1, 1]);
  });

  it("marks unusable files as disabled errors", () => {
    const { list } = mergeEntries([], [
      inspected("/p/bad.png", { supported: false, error: "无法识别图片格式" }),
      inspected("/p/odd.png", { error: "x" }),
      inspected("/p/ok.png"),
    ]);
    expect(list.map((e) => [e.enabled, e.status, e.error])).toEqual([
      [false, "error", "无法识别图片格式"],
      [false, "error", "x"],
      [true, "idle", ""],
    ]);
  });

  it("keeps ids unique when two inspections hand out the same ids", () => {
    const first = mergeEntries([], [inspected("/p/a.png", { id: "5-0" }), inspected("/p/b.png", { id: "5-1" })]);
    const second = mergeEntries(first.list, [inspected("/q/c.png", { id: "5-0" })]);
    const ids = second.list.map((e) => e.id);
    expect(new Set(ids).size).toBe(3);
    expect(ids.slice(0, 2)).toEqual(["5-0", "5-1"]);
  });
});

describe("paths", () => {
  it.each([
    ["D:\\out\\x.webp", "D:\\out"],
    ["C:\\a.jpg", "C:"],
    ["/home/u/out/x.png", "/home/u/out"],
    ["a/b\\c.png", "a/b"],
    ["name.png", "name.png"],
    ["/x.png", "/x.png"],
  ])("dirnameOf(%s) = %s", (path, dir) => {
    expect(dirnameOf(path)).toBe(dir);
  });

  it("puts the output folder under Pictures with the platform's separator", () => {
    expect(defaultOutputDir({ pictures: "D:\\Pictures", platform: "win32" })).toBe("D:\\Pictures\\Kelvanto");
    expect(defaultOutputDir({ pictures: "/home/u/Pictures", platform: "linux" })).toBe("/home/u/Pictures/Kelvanto");
  });
});
