import type { AppInfo, FileResult, InspectEntry, JobOptions, Preferences } from "../types";

export const defaultOptions: JobOptions = {
  outputFormat: "auto",
  qualityMode: "quality",
  quality: 78,
  targetKB: 200,
  lossless: false,
  resize: {
    enabled: false,
    mode: "longest",
    percent: 100,
    longest: 1920,
    width: 1920,
    height: 1080,
    lockAspect: true,
    noUpscale: true,
  },
  keepMetadata: false,
  output: {
    mode: "custom",
    dir: "",
    suffix: "_min",
    template: "{name}{suffix}",
    conflict: "rename",
    keepStructure: true,
  },
  onlyIfSmaller: true,
  concurrency: 0,
};

export const defaultPreferences: Preferences = {
  contextMenu: false,
  checkUpdateOnLaunch: true,
  includeSubfolders: true,
  openOutputWhenDone: false,
};

export const themes = ["light", "dark", "system"] as const;
export type Theme = (typeof themes)[number];
export const defaultTheme: Theme = "light";

export const palettes = ["pink", "blue", "green", "red", "yellow", "system"] as const;
export type Palette = (typeof palettes)[number];
export const defaultPalette: Palette = "pink";

export type EntryStatus = "idle" | "running" | "error" | FileResult["status"];

export interface ListEntry extends InspectEntry {
  enabled: boolean;
  status: EntryStatus;
  result?: FileResult;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** n / d rounded to the nearest whole number, an exact half going up (d > 0). */
function roundHalfUp(n: bigint, d: bigint): number {
  const twice = 2n * n + d;
  const q = twice / (2n * d);
  // BigInt division truncates; step down for a negative inexact quotient.
  return Number(twice < 0n && twice % (2n * d) !== 0n ? q - 1n : q);
}

/**
 * (a - b) × 100 / base, rounded with an exact half going up. Whole numbers
 * are divided exactly, so 200 → 171 is 14.5 % and shows 15, where the
 * floating-point route lands on 14.499… and shows 14.
 */
function percentOfDifference(a: number, b: number, base: number): number {
  if (Number.isSafeInteger(a) && Number.isSafeInteger(b) && Number.isSafeInteger(base) && base > 0) {
    return roundHalfUp((BigInt(a) - BigInt(b)) * 100n, BigInt(base));
  }
  return Math.floor(((a - b) * 100) / base + 0.5);
}

/** Saving of output against input in whole percent; negative when the output grew. */
export function savingPercent(input: number | null | undefined, output: number | null | undefined): number {
  if (!input || !output || !Number.isFinite(input) || !Number.isFinite(output)) return 0;
  return percentOfDifference(input, output, input);
}

/** part of whole in whole percent; 0 when there is no whole. */
export function percentOf(part: number, whole: number): number {
  if (!Number.isFinite(whole) || whole <= 0 || !Number.isFinite(part)) return 0;
  return percentOfDifference(part, 0, whole);
}

const byteUnits = ["B", "KB", "MB", "GB"] as const;

export function formatBytes(n: number, decimals = 1): string {
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return "—";
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < byteUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const places = unit === 0 || value >= 100 ? 0 : decimals;
  // value is n over a power of two, so it is exact and toFixed's tie rule
  // (the larger candidate) is a true half-up.
  return `${value.toFixed(places)} ${byteUnits[unit]}`;
}

export const formatLabels: Readonly<Record<string, string>> = {
  jpeg: "JPG",
  jpg: "JPG",
  png: "PNG",
  webp: "WEBP",
  avif: "AVIF",
  tiff: "TIFF",
  tif: "TIFF",
  gif: "GIF",
  bmp: "BMP",
  heif: "HEIC",
  heic: "HEIC",
  svg: "SVG",
};

/** The label of a format name; "" for an empty name (each caller decides what to show then). */
export function formatLabel(format: string | null | undefined): string {
  if (!format) return "";
  return Object.prototype.hasOwnProperty.call(formatLabels, format) ? formatLabels[format] : format.toUpperCase();
}

function copyOptions(options: JobOptions): JobOptions {
  return { ...options, resize: { ...options.resize }, output: { ...options.output } };
}

export function normalizeOptions(stored: unknown): JobOptions {
  if (!isRecord(stored)) return copyOptions(defaultOptions);
  return {
    ...defaultOptions,
    ...stored,
    resize: { ...defaultOptions.resize, ...(isRecord(stored.resize) ? stored.resize : {}) },
    output: { ...defaultOptions.output, ...(isRecord(stored.output) ? stored.output : {}) },
  } as JobOptions;
}

export function normalizePrefs(stored: unknown): Preferences {
  return { ...defaultPreferences, ...(isRecord(stored) ? stored : {}) } as Preferences;
}

export function normalizeTheme(value: unknown): Theme {
  return (themes as readonly unknown[]).includes(value) ? (value as Theme) : defaultTheme;
}

export function normalizePalette(value: unknown): Palette {
  return (palettes as readonly unknown[]).includes(value) ? (value as Palette) : defaultPalette;
}

export interface MergeResult {
  list: ListEntry[];
  added: number;
  skipped: number;
}

/**
 * Appends the inspected files whose paths the list does not hold yet.
 * `foldCase` compares paths without letter case, as on Windows; on a
 * case-sensitive file system a.jpg and A.jpg are two files and both stay.
 */
export function mergeEntries(list: ListEntry[], inspected: InspectEntry[], foldCase = true): MergeResult {
  const key = (path: string) => (foldCase ? path.toLowerCase() : path);
  const seen = new Set(list.map((entry) => key(entry.path)));
  const ids = new Set(list.map((entry) => entry.id));
  const fresh: ListEntry[] = [];
  for (const item of inspected) {
    const k = key(item.path);
    if (seen.has(k)) continue;
    seen.add(k);
    // Two inspections that start in the same millisecond hand out the same
    // ids; rows, results and job events are matched by id, so keep them unique.
    let id = item.id;
    for (let n = 2; ids.has(id); n += 1) id = `${item.id}#${n}`;
    ids.add(id);
    const usable = item.supported === true && !item.error;
    fresh.push({ ...item, id, enabled: usable, status: usable ? "idle" : "error" });
  }
  return {
    list: fresh.length === 0 ? list : [...list, ...fresh],
    added: fresh.length,
    skipped: inspected.length - fresh.length,
  };
}

export function dirnameOf(path: string): string {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at > 0 ? path.slice(0, at) : path;
}

export function defaultOutputDir(info: Pick<AppInfo, "pictures" | "platform">): string {
  return `${info.pictures}${info.platform === "win32" ? "\\" : "/"}Kelvanto`;
}

/** The entry after a result arrived for it. */
export function withResult(entry: ListEntry, result: FileResult): ListEntry {
  return { ...entry, status: result.status, result, error: result.ok ? "" : result.message };
}
