import contextMenuHeader from "../../../src/app/context_menu.hpp?raw";
import { dirnameOf, type ListEntry } from "../lib/helpers";
import type { AppInfo, ContextMenuStatus, FileResult, InspectEntry } from "../types";

export function inspected(path: string, extra: Partial<InspectEntry> = {}): InspectEntry {
  const name = path.split(/[\\/]/).pop() ?? "";
  return {
    id: `t-${path}`,
    path,
    rootDir: dirnameOf(path),
    name,
    dir: dirnameOf(path),
    size: 1000,
    width: 10,
    height: 10,
    format: "png",
    supported: true,
    error: "",
    pages: 1,
    hasAlpha: false,
    ...extra,
  };
}

export function listEntry(path: string, extra: Partial<ListEntry> = {}): ListEntry {
  return { ...inspected(path), enabled: true, status: "idle", ...extra };
}

export function fileResult(id: string, extra: Partial<FileResult> = {}): FileResult {
  return {
    id,
    path: `/in/${id}.png`,
    ok: true,
    status: "done",
    message: "",
    outputPath: `/out/${id}.png`,
    inputSize: 1000,
    outputSize: 400,
    width: 10,
    height: 10,
    sourceWidth: 10,
    sourceHeight: 10,
    format: "png",
    quality: 78,
    durationMs: 5,
    ...extra,
  };
}

export const linuxInfo: AppInfo = {
  version: "1.0.6",
  platform: "linux",
  arch: "x64",
  pictures: "/home/u/Pictures",
  documents: "/home/u/Documents",
  cpus: 8,
};

/** A text constant of the native header, its string literals joined as the compiler joins them. */
function nativeText(header: string, name: string): string {
  const definition = new RegExp(`\\b${name}\\s*=([^;]*);`).exec(header)?.[1];
  const literals = definition ? [...definition.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]) : [];
  if (literals.length === 0) throw new Error(`${name} is not a text constant of the header`);
  return literals.join("");
}

/** What `context_menu_status` really answers, with the native texts. */
export function contextMenuStatus(extra: Partial<ContextMenuStatus> = {}): ContextMenuStatus {
  return {
    ok: true,
    supported: true,
    installed: false,
    label: nativeText(contextMenuHeader, "kContextMenuLabel"),
    location: nativeText(contextMenuHeader, "kContextMenuLocation"),
    message: "",
    ...extra,
  };
}
