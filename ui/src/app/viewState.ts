import { useMemo, useRef, useState } from "preact/hooks";
import type { Notice } from "../components/dialogs/NoticeDialog";
import type { ToastRecord } from "../components/Toast";
import { defaultPalette, defaultPreferences, defaultTheme, normalizeOptions, type ListEntry, type Palette, type Theme } from "../lib/helpers";
import { initialProgress, type JobProgress } from "../lib/summary";
import type { AppInfo, JobOptions, Preferences, UpdateInfo } from "../types";
import { useLiveState, type Update } from "./useLiveState";

/** A fresh copy of the default options. */
export function freshOptions(): JobOptions {
  return normalizeOptions(undefined);
}

/** What the view shows; read while rendering. */
export interface ViewState {
  entries: ListEntry[];
  options: JobOptions;
  preferences: Preferences;
  theme: Theme;
  palette: Palette;
  appInfo: AppInfo | null;
  ready: boolean;
  settingsLoaded: boolean;
  reading: boolean;
  dragHover: boolean;
  selectedId: string | null;
  lastOutputDir: string;
  scrollToken: number;
  aboutOpen: boolean;
  preferencesOpen: boolean;
  checkingUpdate: boolean;
  offer: UpdateInfo | null;
  notice: Notice | null;
  toast: ToastRecord | null;
  progress: JobProgress;
}

type Setter<T> = (next: Update<T>) => void;
type Live<T> = { readonly current: T };

/**
 * How the flows change the view: setters and live values that stay the same
 * for the life of the view. The flows are built once and read state only
 * through these, so the subscriptions made at start-up and the rows'
 * handlers never go stale.
 */
export interface ViewHandles {
  setEntries: Setter<ListEntry[]>;
  entriesRef: Live<ListEntry[]>;
  setOptions: Setter<JobOptions>;
  optionsRef: Live<JobOptions>;
  setPreferences: Setter<Preferences>;
  livePreferences: Live<Preferences>;
  setTheme: Setter<Theme>;
  setPalette: Setter<Palette>;
  setAppInfo: Setter<AppInfo | null>;
  appInfoRef: Live<AppInfo | null>;
  setReady: Setter<boolean>;
  setSettingsLoaded: Setter<boolean>;
  setReading: Setter<boolean>;
  readingRef: Live<boolean>;
  setDragHover: Setter<boolean>;
  setSelectedId: Setter<string | null>;
  selectedIdRef: Live<string | null>;
  setLastOutputDir: Setter<string>;
  lastOutputDirRef: Live<string>;
  setScrollToken: Setter<number>;
  setAboutOpen: Setter<boolean>;
  setPreferencesOpen: Setter<boolean>;
  setCheckingUpdate: Setter<boolean>;
  setOffer: Setter<UpdateInfo | null>;
  setNotice: Setter<Notice | null>;
  noticeRef: Live<Notice | null>;
  /** Notices raised while another was open, in the order raised. */
  waitingNotices: { current: Notice[] };
  setToast: Setter<ToastRecord | null>;
  /** Sets `progress` and keeps `jobRunning` in step with its `running`. */
  setProgress: Setter<JobProgress>;
  progressRef: Live<JobProgress>;
  // Outside the render state so that event handlers see a change at once.
  jobRunning: { current: boolean };
  currentJobId: { current: string | null };
  manualCheckInFlight: { current: boolean };
  /** The user knows that the settings are not being saved; they are told once. */
  unsavedSettingsTold: { current: boolean };
}

/** Every piece of the view's state, held by `App`. */
export function useViewState(): { state: ViewState; handles: ViewHandles } {
  const [entries, setEntries, entriesRef] = useLiveState<ListEntry[]>([]);
  const [options, setOptions, optionsRef] = useLiveState<JobOptions>(freshOptions);
  const [preferences, setPreferences, livePreferences] = useLiveState<Preferences>(() => ({ ...defaultPreferences }));
  const [theme, setTheme] = useState<Theme>(defaultTheme);
  const [palette, setPalette] = useState<Palette>(defaultPalette);
  const [appInfo, setAppInfo, appInfoRef] = useLiveState<AppInfo | null>(null);
  const [ready, setReady] = useState(false);
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [reading, setReading, readingRef] = useLiveState(false);
  const [dragHover, setDragHover] = useState(false);
  const [selectedId, setSelectedId, selectedIdRef] = useLiveState<string | null>(null);
  const [lastOutputDir, setLastOutputDir, lastOutputDirRef] = useLiveState("");
  const [scrollToken, setScrollToken] = useState(0);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  const [checkingUpdate, setCheckingUpdate] = useState(false);
  const [offer, setOffer] = useState<UpdateInfo | null>(null);
  const [notice, setNotice, noticeRef] = useLiveState<Notice | null>(null);
  const [toast, setToast] = useState<ToastRecord | null>(null);
  const [progress, setProgressState, progressRef] = useLiveState<JobProgress>(initialProgress);

  const jobRunning = useRef(false);
  const currentJobId = useRef<string | null>(null);
  const manualCheckInFlight = useRef(false);
  const waitingNotices = useRef<Notice[]>([]);
  const unsavedSettingsTold = useRef(false);

  // Built once: every member is a setter or a ref, which never change.
  const handles = useMemo<ViewHandles>(
    () => ({
      setEntries,
      entriesRef,
      setOptions,
      optionsRef,
      setPreferences,
      livePreferences,
      setTheme,
      setPalette,
      setAppInfo,
      appInfoRef,
      setReady,
      setSettingsLoaded,
      setReading,
      readingRef,
      setDragHover,
      setSelectedId,
      selectedIdRef,
      setLastOutputDir,
      lastOutputDirRef,
      setScrollToken,
      setAboutOpen,
      setPreferencesOpen,
      setCheckingUpdate,
      setOffer,
      setNotice,
      noticeRef,
      waitingNotices,
      setToast,
      setProgress: (next) => {
        setProgressState(next);
        jobRunning.current = progressRef.current.running;
      },
      progressRef,
      jobRunning,
      currentJobId,
      manualCheckInFlight,
      unsavedSettingsTold,
    }),
    [],
  );

  const state: ViewState = {
    entries,
    options,
    preferences,
    theme,
    palette,
    appInfo,
    ready,
    settingsLoaded,
    reading,
    dragHover,
    selectedId,
    lastOutputDir,
    scrollToken,
    aboutOpen,
    preferencesOpen,
    checkingUpdate,
    offer,
    notice,
    toast,
    progress,
  };
  return { state, handles };
}
