// Records exchanged with the native half. Field names are the JSON keys.

export interface ResizeOptions {
  enabled: boolean;
  mode: "percent" | "longest" | "width" | "height" | "exact" | string;
  percent: number;
  longest: number;
  width: number;
  height: number;
  lockAspect: boolean;
  noUpscale: boolean;
  [key: string]: unknown;
}

export interface OutputOptions {
  mode: "custom" | "same" | string;
  dir: string;
  suffix: string;
  template: string;
  conflict: "rename" | "overwrite" | "skip" | string;
  keepStructure: boolean;
  [key: string]: unknown;
}

export interface JobOptions {
  outputFormat: "auto" | "jpeg" | "png" | "webp" | "avif" | "tiff" | string;
  qualityMode: "quality" | "target" | string;
  quality: number;
  targetKB: number;
  lossless: boolean;
  resize: ResizeOptions;
  keepMetadata: boolean;
  output: OutputOptions;
  onlyIfSmaller: boolean;
  concurrency: number;
  // Keys this front end does not know travel back unchanged.
  [key: string]: unknown;
}

export interface Preferences {
  contextMenu: boolean;
  checkUpdateOnLaunch: boolean;
  includeSubfolders: boolean;
  openOutputWhenDone: boolean;
  [key: string]: unknown;
}

export interface SettingsDocument {
  options?: unknown;
  preferences?: unknown;
  theme?: unknown;
  palette?: unknown;
  window?: unknown;
  [key: string]: unknown;
}

/** The answer to a save: true once the settings are on disk, else where and why not. */
export type SaveSettingsReply = true | { ok: false; path: string; message: string };

export interface AppInfo {
  version: string;
  platform: string;
  arch: string;
  pictures: string;
  documents: string;
  cpus: number;
}

export interface InspectEntry {
  id: string;
  path: string;
  rootDir: string;
  name: string;
  dir: string;
  size: number;
  width: number;
  height: number;
  format: string;
  supported: boolean;
  error: string;
  pages: number;
  hasAlpha: boolean;
}

export type ResultStatus = "done" | "size-missed" | "skipped" | "original" | "error" | "cancelled";

export interface FileResult {
  id: string;
  path: string;
  ok: boolean;
  status: ResultStatus | string;
  message: string;
  outputPath: string;
  inputSize: number;
  outputSize: number;
  width: number;
  height: number;
  sourceWidth: number;
  sourceHeight: number;
  format: string;
  quality: number;
  durationMs: number;
}

export interface JobFile {
  id: string;
  path: string;
  rootDir: string;
  size: number;
  width: number;
  height: number;
}

export interface ConfirmPayload {
  title?: string;
  message?: string;
  detail?: string;
  type?: string;
  buttons?: string[];
}

export interface UpdateInfo {
  ok: boolean;
  hasUpdate: boolean;
  message: string;
  editionName: string;
  editionNumber: number;
  describe: string;
  editionForce: boolean;
  currentNumber: number;
  versionName: string;
}

export interface ContextMenuStatus {
  ok: boolean;
  supported: boolean;
  installed: boolean;
  label: string;
  location: string;
  message: string;
}

export type StartJobReply = { ok: true; jobId: string } | { ok: false; message: string };

export interface JobWaitingEvent {
  jobId: string;
  /** True while the job waits for the previous job's files in hand to end. */
  waiting: boolean;
}

export interface FileStartEvent {
  jobId: string;
  id: string;
}

export interface FileDoneEvent {
  jobId: string;
  result: FileResult;
}

export interface JobEndEvent {
  jobId: string;
  results: FileResult[];
  durationMs: number;
}

export interface JobErrorEvent {
  jobId: string;
  message: string;
}
