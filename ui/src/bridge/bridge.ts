import { OUTSIDE_SHELL, type Channel, type EventCallback, type ListenerHandle } from "./channel";
import type {
  AppInfo,
  ConfirmPayload,
  ContextMenuStatus,
  FileDoneEvent,
  FileStartEvent,
  InspectEntry,
  JobEndEvent,
  JobErrorEvent,
  JobFile,
  JobWaitingEvent,
  JobOptions,
  SaveSettingsReply,
  SettingsDocument,
  StartJobReply,
  UpdateInfo,
} from "../types";

export type Unsubscribe = () => void;
type Handler<T> = (payload: T) => void;

export interface KelvantoBridge {
  info(): Promise<AppInfo>;
  getSettings(): Promise<SettingsDocument>;
  saveSettings(patch: unknown): Promise<SaveSettingsReply>;
  pickImages(): Promise<string[]>;
  pickFolder(): Promise<string[]>;
  pickOutputDir(): Promise<string>;
  inspect(paths: string[], recursive?: boolean): Promise<InspectEntry[]>;
  preview(path: string, maxSize?: number): Promise<string>;
  startJob(files: JobFile[], options: JobOptions, jobId: string): Promise<StartJobReply>;
  cancelJob(): Promise<boolean>;
  showItemInFolder(path: string): Promise<boolean>;
  openPath(path: string): Promise<boolean>;
  copyImageToClipboard(path: string): Promise<boolean>;
  openExternal(url: string): Promise<boolean>;
  checkUpdate(): Promise<UpdateInfo>;
  openUpdate(): Promise<boolean>;
  fileExists(path: string): Promise<boolean>;
  confirm(payload: ConfirmPayload): Promise<number>;
  contextMenuStatus(): Promise<ContextMenuStatus>;
  setContextMenu(enabled: boolean): Promise<ContextMenuStatus>;
  pathForFile(): string;

  onWaiting(handler: Handler<JobWaitingEvent>): Unsubscribe;
  onFileStart(handler: Handler<FileStartEvent>): Unsubscribe;
  onFileDone(handler: Handler<FileDoneEvent>): Unsubscribe;
  onFinished(handler: Handler<JobEndEvent>): Unsubscribe;
  onCancelled(handler: Handler<JobEndEvent>): Unsubscribe;
  onJobError(handler: Handler<JobErrorEvent>): Unsubscribe;
  onMenuAddFiles(handler: Handler<unknown>): Unsubscribe;
  onMenuAddFolder(handler: Handler<unknown>): Unsubscribe;
  onMenuAbout(handler: Handler<unknown>): Unsubscribe;
  onMenuCheckUpdate(handler: Handler<unknown>): Unsubscribe;
  onMenuSettings(handler: Handler<unknown>): Unsubscribe;
  onOpenPaths(handler: Handler<string[]>): Unsubscribe;
  onDragHover(handler: Handler<boolean>): Unsubscribe;
  onDropPaths(handler: Handler<string[]>): Unsubscribe;
}

declare global {
  interface Window {
    kelvanto: KelvantoBridge;
  }
}

/** The bridge as installed on the page; looked up at every call. */
export function kelvanto(): KelvantoBridge {
  return window.kelvanto;
}

export function createBridge(channel: Channel): KelvantoBridge {
  const call = <T>(name: string, args: Record<string, unknown> = {}): Promise<T> =>
    channel.inShell() ? (channel.invoke(name, args) as Promise<T>) : Promise.reject(OUTSIDE_SHELL);

  const release = (handle: ListenerHandle) => {
    try {
      Promise.resolve(channel.unlisten(handle)).catch(() => {});
    } catch {
      // A failed release is of no consequence to the page.
    }
  };

  // Registers one listener per entry; all of them live and die together.
  // `onRegistered` runs once per listener whose registration completed while
  // the subscription was still wanted.
  const subscribe = (
    listeners: Array<[string, EventCallback]>,
    onRegistered?: (isWanted: () => boolean) => void,
  ): Unsubscribe => {
    if (!channel.inShell()) return () => {};
    let wanted = true;
    const handles: ListenerHandle[] = [];
    const isWanted = () => wanted;
    for (const [event, callback] of listeners) {
      let registration: Promise<ListenerHandle>;
      try {
        registration = channel.listen(event, (payload) => {
          if (wanted) callback(payload);
        });
      } catch {
        continue;
      }
      registration.then(
        (handle) => {
          if (!wanted) {
            release(handle);
            return;
          }
          handles.push(handle);
          onRegistered?.(isWanted);
        },
        () => {},
      );
    }
    return () => {
      if (!wanted) return;
      wanted = false;
      for (const handle of handles.splice(0)) release(handle);
    };
  };

  const plain =
    <T>(event: string) =>
    (handler: Handler<T>): Unsubscribe =>
      subscribe([[event, (payload) => handler(payload as T)]]);

  const dropPaths = (payload: unknown): string[] => {
    const paths = (payload as { paths?: unknown } | null | undefined)?.paths;
    return Array.isArray(paths) ? (paths as string[]) : [];
  };

  return {
    info: () => call("app_info"),
    getSettings: () => call("settings_get"),
    saveSettings: (patch) => call("settings_set", { patch }),
    pickImages: () => call("dialog_pick_images"),
    pickFolder: () => call("dialog_pick_folder"),
    pickOutputDir: () => call("dialog_pick_output"),
    inspect: (paths, recursive = true) => call("files_inspect", { paths, recursive }),
    preview: (path, maxSize = 1400) => call("files_preview", { path, maxSize }),
    startJob: (files, options, jobId) => call("job_start", { files, options, jobId }),
    cancelJob: () => call("job_cancel"),
    showItemInFolder: (path) => call("shell_show_item", { path }),
    openPath: (path) => call("shell_open_path", { path }),
    copyImageToClipboard: (path) => call("clipboard_copy_image", { path }),
    openExternal: (url) => call("shell_open_external", { url }),
    checkUpdate: () => call("check_update"),
    openUpdate: () => call("open_update"),
    fileExists: (path) => call("file_exists", { path }),
    confirm: (payload) => call("dialog_confirm", { payload }),
    contextMenuStatus: () => call("context_menu_status"),
    setContextMenu: (enabled) => call("context_menu_set", { enabled }),
    pathForFile: () => "",

    onWaiting: plain<JobWaitingEvent>("job:waiting"),
    onFileStart: plain<FileStartEvent>("job:file-start"),
    onFileDone: plain<FileDoneEvent>("job:file-done"),
    onFinished: plain<JobEndEvent>("job:finished"),
    onCancelled: plain<JobEndEvent>("job:cancelled"),
    onJobError: plain<JobErrorEvent>("job:error"),
    onMenuAddFiles: plain<unknown>("menu:add-files"),
    onMenuAddFolder: plain<unknown>("menu:add-folder"),
    onMenuAbout: plain<unknown>("menu:about"),
    onMenuCheckUpdate: plain<unknown>("menu:check-update"),
    onMenuSettings: plain<unknown>("menu:settings"),

    onOpenPaths: (handler) =>
      // Paths queued before the page was ready are pulled only after the
      // listener stands, so none is lost between the two.
      subscribe([["app:open-paths", (payload) => handler(payload as string[])]], (isWanted) => {
        call<unknown>("take_pending_paths").then(
          (paths) => {
            if (isWanted() && Array.isArray(paths) && paths.length > 0) handler(paths as string[]);
          },
          () => {},
        );
      }),

    onDragHover: (handler) =>
      subscribe([
        ["drag:enter", () => handler(true)],
        ["drag:over", () => handler(true)],
        ["drag:drop", () => {}],
        ["drag:leave", () => handler(false)],
      ]),

    onDropPaths: (handler) =>
      subscribe([
        ["drag:enter", () => {}],
        ["drag:over", () => {}],
        ["drag:drop", (payload) => handler(dropPaths(payload))],
        ["drag:leave", () => {}],
      ]),
  };
}
