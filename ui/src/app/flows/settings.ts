import { useEffect } from "preact/hooks";
import { kelvanto } from "../../bridge/bridge";
import { fireAndForget } from "../../bridge/fireAndForget";
import { defaultOutputDir, normalizeOptions, normalizePalette, normalizePrefs, normalizeTheme, type Palette, type Theme } from "../../lib/helpers";
import { applyTheme, nextTheme, watchSystemTheme } from "../../lib/theme";
import type { JobOptions, OutputOptions, Preferences, ResizeOptions } from "../../types";
import type { Notice } from "../../components/dialogs/NoticeDialog";
import { freshOptions, type ViewHandles, type ViewState } from "../viewState";
import type { ShowToast } from "./toast";

const SAVE_DELAY_MS = 500;


/** The compression options, the preferences and the look, as the user edits them. */
export function settingsFlow(view: ViewHandles, showToast: ShowToast) {
  const { setOptions, optionsRef, setPreferences, setTheme } = view;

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

  return {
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
export function useStartUp(view: ViewHandles, showToast: ShowToast) {
  useEffect(() => {
    const { setAppInfo, setOptions, setPreferences, setTheme, setPalette, setSettingsLoaded, setReady, setNotice } = view;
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
        if (kept) setNotice(kept);
      } else {
        showToast("初始化失败，请重启应用", "error");
      }
      setReady(true);
    });
    return () => {
      alive = false;
    };
  }, [view, showToast]);
}

/**
 * Settings are saved 500 ms after the last change. After a failed start-up
 * the stored settings were never read, so they are not overwritten.
 */
export function useSettingsSaving({ ready, settingsLoaded, options, theme, palette, preferences }: ViewState) {
  useEffect(() => {
    if (!ready || !settingsLoaded) return;
    const timer = setTimeout(() => {
      fireAndForget(() => kelvanto().saveSettings({ options, theme, palette, preferences }));
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [ready, settingsLoaded, options, theme, palette, preferences]);
}

/** Paints the chosen look, and follows the system while the display mode does. */
export function useAppliedTheme(theme: Theme, palette: Palette) {
  useEffect(() => {
    applyTheme(theme, palette);
    if (theme !== "system") return;
    return watchSystemTheme(() => applyTheme(theme, palette));
  }, [theme, palette]);
}
