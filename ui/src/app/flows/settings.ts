import { useEffect } from "preact/hooks";
import { kelvanto } from "../../bridge/bridge";
import { defaultOutputDir, normalizeOptions, normalizePalette, normalizePrefs, normalizeTheme, type Palette, type Theme } from "../../lib/helpers";
import { applyTheme, nextTheme, watchSystemTheme } from "../../lib/theme";
import type { JobOptions, OutputOptions, Preferences, ResizeOptions } from "../../types";
import type { Notice } from "../../components/dialogs/NoticeDialog";
import { freshOptions, type ViewHandles, type ViewState } from "../viewState";
import type { ShowNotice } from "./notice";
import type { ShowToast } from "./toast";

const SAVE_DELAY_MS = 500;


/**
 * What to tell of a save that did not reach the disk: the program answers it
 * with the file and the system's reason (a failed call has neither). The
 * changes stay in effect and the next save that works writes them all.
 */
function unsavedSettingsNotice(reply: unknown): Notice | null {
  if (reply === true) return null;
  const { path, message } = (typeof reply === "object" && reply !== null ? reply : {}) as { path?: unknown; message?: unknown };
  const file = typeof path === "string" && path !== "" ? `无法写入 ${path}` : "无法写入设置文件";
  const reason = typeof message === "string" && message !== "" ? `（${message}）` : "";
  return { title: "设置无法保存", text: `${file}${reason}，更改暂未保存`, error: true, version: "" };
}

/** The compression options, the preferences and the look, as the user edits them. */
export function settingsFlow(view: ViewHandles, showToast: ShowToast, showNotice: ShowNotice) {
  const { setOptions, optionsRef, setPreferences, setTheme, unsavedSettingsTold } = view;

  const updateOptions = (patch: Partial<JobOptions>) => setOptions((o) => ({ ...o, ...patch }));
  const updateResize = (patch: Partial<ResizeOptions>) => setOptions((o) => ({ ...o, resize: { ...o.resize, ...patch } }));
  const updateOutput = (patch: Partial<OutputOptions>) => setOptions((o) => ({ ...o, output: { ...o.output, ...patch } }));
  const updatePreferences = (patch: Partial<Preferences>) => setPreferences((p) => ({ ...p, ...patch }));

  const pickOutputFolder = () => {
    Promise.resolve()
      .then(() => kelvanto().pickOutputDir())
      .then((dir) => {
        if (typeof dir === "string" && dir !== "") updateOutput({ dir, mode: "custom" });
      })
      .catch(() => {});
  };

  const resetOptions = () => {
    const dir = optionsRef.current.output.dir;
    const reset = freshOptions();
    setOptions({ ...reset, output: { ...reset.output, dir } });
    showToast("已恢复默认设置");
  };

  /** Told once: the page saves every 500 ms of editing. */
  const settingsSaved = (reply: unknown) => {
    if (unsavedSettingsTold.current) return;
    const notice = unsavedSettingsNotice(reply);
    if (!notice) return;
    unsavedSettingsTold.current = true;
    showNotice(notice);
  };

  return {
    settingsSaved,
    updateOptions,
    updateResize,
    updateOutput,
    updatePreferences,
    pickOutputFolder,
    resetOptions,
    setConcurrency: (value: number) => updateOptions({ concurrency: value }),
    cycleTheme: () => setTheme((t) => nextTheme[t] ?? "light"),
  };
}

/**
 * What to tell of a settings file the program could not use at start: it is
 * kept aside (or, when it could not be moved, left alone) and the defaults
 * apply. The program names it in the first settings reply of its run only, so
 * it is told in a notice the user closes: a passing one would be replaced at
 * once by the report of files handed over at start.
 */
function unreadableSettingsNotice(kept: unknown): Notice | null {
  if (typeof kept !== "object" || kept === null) return null;
  const { path, movedAside } = kept as { path?: unknown; movedAside?: unknown };
  if (typeof path !== "string" || path === "") return null;
  const text =
    movedAside === true
      ? `已另存为 ${path}，现使用默认设置`
      : `现使用默认设置；原文件 ${path} 保持不变，本次的更改不会保存`;
  return { title: "设置文件无法读取", text, error: true, version: "" };
}

/** Start-up: the program's facts and the stored settings, read once. */
export function useStartUp(view: ViewHandles, showToast: ShowToast, showNotice: ShowNotice) {
  useEffect(() => {
    const { setAppInfo, setOptions, setPreferences, setTheme, setPalette, setSettingsLoaded, setReady, unsavedSettingsTold } = view;
    let alive = true;
    const call = <T,>(run: () => Promise<T>) => Promise.resolve().then(run);
    Promise.allSettled([call(() => kelvanto().info()), call(() => kelvanto().getSettings())]).then(([info, settings]) => {
      if (!alive) return;
      if (info.status === "fulfilled" && settings.status === "fulfilled") {
        const doc = (typeof settings.value === "object" && settings.value !== null ? settings.value : {}) as Record<string, unknown>;
        const loaded = normalizeOptions(doc.options);
        if (!loaded.output.dir) loaded.output = { ...loaded.output, dir: defaultOutputDir(info.value) };
        setAppInfo(info.value);
        setOptions(loaded);
        setPreferences(normalizePrefs(doc.preferences));
        setTheme(normalizeTheme(doc.theme));
        setPalette(normalizePalette(doc.palette));
        setSettingsLoaded(true);
        const kept = unreadableSettingsNotice(doc.unreadableFile);
        if (kept) {
          showNotice(kept);
          // A file kept in place is not saved over, and that notice already says so.
          if ((doc.unreadableFile as { movedAside?: unknown }).movedAside !== true) unsavedSettingsTold.current = true;
        }
      } else {
        showToast("初始化失败，请重启应用", "error");
      }
      setReady(true);
    });
    return () => {
      alive = false;
    };
  }, [view, showToast, showNotice]);
}

/**
 * Settings are saved 500 ms after the last change, and `saved` hears how it
 * went. After a failed start-up the stored settings were never read, so they
 * are not overwritten.
 */
export function useSettingsSaving({ ready, settingsLoaded, options, theme, palette, preferences }: ViewState, saved: (reply: unknown) => void) {
  useEffect(() => {
    if (!ready || !settingsLoaded) return;
    const timer = setTimeout(() => {
      Promise.resolve()
        .then(() => kelvanto().saveSettings({ options, theme, palette, preferences }))
        .then(saved, () => saved(null));
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [ready, settingsLoaded, options, theme, palette, preferences, saved]);
}

/** Paints the chosen look, and follows the system while the display mode does. */
export function useAppliedTheme(theme: Theme, palette: Palette) {
  useEffect(() => {
    applyTheme(theme, palette);
    if (theme !== "system") return;
    return watchSystemTheme(() => applyTheme(theme, palette));
  }, [theme, palette]);
}
