import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { kelvanto } from "../bridge/bridge";
import { AboutDialog, NoticeDialog, PreferencesDialog, PreviewDialog, UpdateDialog, type Notice } from "../components/Dialogs";
import { FileTable } from "../components/FileTable";
import { DropOverlay, EmptyState, ListToolbar } from "../components/MainArea";
import { SettingsPanel } from "../components/SettingsPanel";
import { SummaryBar } from "../components/SummaryBar";
import { Toast, type ToastRecord } from "../components/Toast";
import { TopBar } from "../components/TopBar";
import {
  defaultOutputDir,
  defaultPalette,
  defaultPreferences,
  defaultTheme,
  dirnameOf,
  formatBytes,
  mergeEntries,
  normalizeOptions,
  normalizePalette,
  normalizePrefs,
  normalizeTheme,
  withResult,
  type ListEntry,
  type Palette,
  type Theme,
} from "../lib/helpers";
import { initialProgress, summaryFigures, type JobProgress } from "../lib/summary";
import { applyTheme, nextTheme, watchSystemTheme } from "../lib/theme";
import type {
  AppInfo,
  ContextMenuStatus,
  FileResult,
  InspectEntry,
  JobFile,
  JobOptions,
  OutputOptions,
  Preferences,
  ResizeOptions,
  StartJobReply,
  UpdateInfo,
} from "../types";
import { useLiveState } from "./useLiveState";

export const SAVE_DELAY_MS = 500;
export const TOAST_MS = 4200;

type Tone = ToastRecord["tone"];

function freshOptions(): JobOptions {
  return normalizeOptions(undefined);
}

function asResults(value: unknown): FileResult[] {
  return Array.isArray(value) ? (value as FileResult[]) : [];
}

export function App() {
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
  const [notice, setNotice] = useState<Notice | null>(null);
  const [toast, setToast] = useState<ToastRecord | null>(null);
  const [progress, setProgressState, progressRef] = useLiveState<JobProgress>(initialProgress);

  // Outside the render state so that event handlers see a change at once.
  const jobRunning = useRef(false);
  const currentJobId = useRef<string | null>(null);
  const manualCheckInFlight = useRef(false);

  // The flows are built once; they read state only through the live refs, so
  // the subscriptions made at start-up and the rows' handlers never go stale.
  const flows = useMemo(() => {
    const setProgress = (next: JobProgress | ((previous: JobProgress) => JobProgress)) => {
      setProgressState(next);
      jobRunning.current = progressRef.current.running;
    };

    const showToast = (text: string, tone: Tone = "ok") => setToast({ id: Date.now(), text, tone });

    const updateOptions = (patch: Partial<JobOptions>) => setOptions((o) => ({ ...o, ...patch }));
    const updateResize = (patch: Partial<ResizeOptions>) => setOptions((o) => ({ ...o, resize: { ...o.resize, ...patch } }));
    const updateOutput = (patch: Partial<OutputOptions>) => setOptions((o) => ({ ...o, output: { ...o.output, ...patch } }));
    const updatePreferences = (patch: Partial<Preferences>) => setPreferences((p) => ({ ...p, ...patch }));

    const toggleEntry = (id: string) => setEntries((list) => list.map((e) => (e.id === id ? { ...e, enabled: !e.enabled } : e)));
    const removeEntry = (id: string) => {
      setEntries((list) => list.filter((e) => e.id !== id));
      if (selectedIdRef.current === id) setSelectedId(null);
    };
    const selectEntry = (entry: ListEntry) => setSelectedId(entry.id);

    // Letter case tells files apart except on Windows; without the platform
    // (a failed start-up) the list errs on the side of no duplicates.
    const foldCase = () => (appInfoRef.current ? appInfoRef.current.platform === "win32" : true);

    const addPaths = async (paths: unknown, fromShell = false) => {
      const kept = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p.trim() !== "") : [];
      if (kept.length === 0) return;
      setReading(true);
      try {
        const reply = await kelvanto().inspect(kept, livePreferences.current.includeSubfolders !== false);
        if (!Array.isArray(reply) || reply.length === 0) {
          showToast("没有找到可处理的图片", "error");
          return;
        }
        const merged = mergeEntries(entriesRef.current, reply as InspectEntry[], foldCase());
        setEntries(merged.list);
        if (fromShell) {
          if (merged.added > 0) {
            showToast(merged.skipped > 0 ? `已加入 ${merged.added} 张，${merged.skipped} 张已在列表中` : `已加入 ${merged.added} 张图片`);
            setScrollToken((t) => t + 1);
          } else {
            showToast("这些图片已经在列表中");
          }
        }
      } catch {
        showToast("读取文件失败", "error");
      } finally {
        setReading(false);
      }
    };

    const pickWith = (pick: () => Promise<string[]>) => {
      if (progressRef.current.running) return;
      let pending: Promise<string[]>;
      try {
        pending = pick();
      } catch {
        return;
      }
      pending.then((paths) => addPaths(paths), () => {});
    };
    const pickImages = () => pickWith(() => kelvanto().pickImages());
    const pickFolder = () => pickWith(() => kelvanto().pickFolder());

    const runUpdateCheck = (manual: boolean) => {
      if (manual) {
        if (manualCheckInFlight.current) return;
        manualCheckInFlight.current = true;
        setCheckingUpdate(true);
      }
      const failed = () => {
        if (!manual) return;
        setAboutOpen(false);
        setNotice({ text: "检查更新失败，请稍后再试", error: true, version: "" });
      };
      Promise.resolve()
        .then(() => kelvanto().checkUpdate())
        .then((reply) => {
          if (typeof reply !== "object" || reply === null) return failed();
          if (reply.hasUpdate === true) {
            setAboutOpen(false);
            setOffer(reply);
          } else if (manual) {
            setAboutOpen(false);
            setNotice({
              text: reply.message || (reply.ok ? "当前已是最新版本" : "检查更新失败，请稍后再试"),
              error: !reply.ok,
              version: reply.versionName || "",
            });
          }
        }, failed)
        .finally(() => {
          if (!manual) return;
          manualCheckInFlight.current = false;
          setCheckingUpdate(false);
        });
    };

    const openDownloadPage = () => {
      Promise.resolve()
        .then(() => kelvanto().openUpdate())
        .then(
          (opened) => {
            if (opened !== true) {
              showToast("无法打开下载地址", "error");
              return;
            }
            setOffer((o) => (o && o.editionForce ? o : null));
            showToast("已在浏览器中打开下载页面");
          },
          () => showToast("无法打开下载地址", "error"),
        );
    };

    const changeContextMenu = async (enabled: boolean): Promise<ContextMenuStatus | undefined> => {
      updatePreferences({ contextMenu: enabled });
      let reply: ContextMenuStatus;
      try {
        reply = await kelvanto().setContextMenu(enabled);
      } catch {
        updatePreferences({ contextMenu: !enabled });
        showToast("无法修改右键菜单", "error");
        return undefined;
      }
      updatePreferences({ contextMenu: reply.installed });
      if (reply.ok) showToast(reply.message || (reply.installed ? "已添加系统右键菜单" : "已移除系统右键菜单"));
      else showToast(reply.message || "无法修改右键菜单", "error");
      return reply;
    };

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

    const clearList = () => {
      const count = entriesRef.current.length;
      if (count === 0) return;
      Promise.resolve()
        .then(() =>
          kelvanto().confirm({
            type: "question",
            title: "清空列表",
            message: `确定移除列表中的 ${count} 张图片吗？`,
            detail: "只是从列表移除，不会删除任何文件。",
            buttons: ["清空列表", "取消"],
          }),
        )
        .then((answer) => {
          if (answer !== 0) return;
          setEntries([]);
          setSelectedId(null);
          setLastOutputDir("");
          setProgress(initialProgress);
        })
        .catch(() => {});
    };

    const startBatch = async () => {
      if (progressRef.current.running || readingRef.current) return;
      const selected = entriesRef.current.filter((e) => e.enabled && e.supported);
      const opts = optionsRef.current;
      if (opts.output?.mode === "custom" && !opts.output?.dir) {
        showToast("请先选择输出文件夹", "error");
        return;
      }
      const chosen = new Set(selected.map((e) => e.id));
      setEntries((list) =>
        list.map((e) => {
          if (!chosen.has(e.id)) return e;
          const { result: _dropped, ...rest } = e;
          return { ...rest, status: "idle", error: "" };
        }),
      );
      const jobId = `job-${Date.now()}`;
      currentJobId.current = jobId;
      setProgress({
        running: true,
        cancelling: false,
        cancelled: false,
        total: selected.length,
        processed: 0,
        failed: 0,
        fileIds: selected.map((e) => e.id),
      });
      setLastOutputDir("");
      const files: JobFile[] = selected.map(({ id, path, rootDir, size, width, height }) => ({ id, path, rootDir, size, width, height }));
      let reply: StartJobReply;
      try {
        reply = await kelvanto().startJob(files, opts, jobId);
      } catch {
        reply = { ok: false, message: "" };
      }
      if (!reply || reply.ok !== true) {
        currentJobId.current = null;
        setProgress((p) => ({ ...p, running: false }));
        showToast((reply && !reply.ok && reply.message) || "无法开始处理", "error");
      }
    };

    const cancelBatch = () => {
      if (!progressRef.current.running) return;
      setProgress((p) => ({ ...p, cancelling: true }));
      Promise.resolve()
        .then(() => kelvanto().cancelJob())
        .catch(() => {});
    };

    const applyResults = (results: FileResult[]) => {
      const byId = new Map(results.map((r) => [r.id, r]));
      setEntries((list) =>
        list.map((e) => {
          const result = byId.get(e.id);
          return result ? withResult(e, result) : e;
        }),
      );
    };

    const isCurrent = (payload: { jobId?: unknown } | null | undefined) =>
      !!payload && currentJobId.current !== null && payload.jobId === currentJobId.current;

    const onFileStart = (payload: { jobId: string; id: string }) => {
      if (!isCurrent(payload) || !jobRunning.current) return;
      setEntries((list) => list.map((e) => (e.id === payload.id ? { ...e, status: "running" } : e)));
    };

    const onFileDone = (payload: { jobId: string; result: FileResult }) => {
      if (!isCurrent(payload) || !jobRunning.current || !payload.result) return;
      const result = payload.result;
      setEntries((list) => list.map((e) => (e.id === result.id ? withResult(e, result) : e)));
      setProgress((p) => ({ ...p, processed: p.processed + 1, failed: p.failed + (result.ok ? 0 : 1) }));
    };

    const onFinished = (payload: { jobId: string; results: FileResult[] }) => {
      if (!isCurrent(payload)) return;
      const results = asResults(payload.results);
      jobRunning.current = false;
      applyResults(results);
      setProgress((p) => ({ ...p, running: false, cancelling: false, cancelled: false, processed: results.length }));
      const okResults = results.filter((r) => r.ok === true);
      const failed = results.length - okResults.length;
      const inputSum = okResults.reduce((sum, r) => sum + (r.inputSize || 0), 0);
      const outputSum = okResults.reduce((sum, r) => sum + (r.outputSize || 0), 0);
      const first = okResults.find((r) => typeof r.outputPath === "string" && r.outputPath !== "");
      if (first) {
        const dir = dirnameOf(first.outputPath);
        setLastOutputDir(dir);
        if (livePreferences.current.openOutputWhenDone === true) {
          Promise.resolve()
            .then(() => kelvanto().openPath(dir))
            .catch(() => {});
        }
      }
      // Only a real saving is told; nothing saved would read "，共 —".
      const savedBytes = inputSum - outputSum;
      const saved = inputSum > 0 && savedBytes > 0 ? `，共 ${formatBytes(savedBytes)}` : "";
      if (failed > 0) showToast(`完成 ${okResults.length} 张，${failed} 张失败${saved}`, "error");
      else showToast(`完成 ${okResults.length} 张${saved}`, "ok");
    };

    const onCancelled = (payload: { jobId: string; results: FileResult[] }) => {
      if (!isCurrent(payload)) return;
      const results = asResults(payload.results);
      jobRunning.current = false;
      applyResults(results);
      setProgress((p) => ({
        ...p,
        running: false,
        cancelling: false,
        cancelled: true,
        processed: results.filter((r) => r.status !== "cancelled").length,
      }));
      showToast("已取消，已完成的结果均已保存");
    };

    const onJobError = (payload: { jobId: string; message: string }) => {
      if (!isCurrent(payload)) return;
      setProgress((p) => ({ ...p, running: false, cancelling: false }));
      showToast(payload.message || "处理失败", "error");
    };

    return {
      showToast,
      updateOptions,
      updateResize,
      updateOutput,
      updatePreferences,
      toggleEntry,
      removeEntry,
      selectEntry,
      addPaths,
      pickImages,
      pickFolder,
      runUpdateCheck,
      manualUpdateCheck: () => runUpdateCheck(true),
      openDownloadPage,
      changeContextMenu,
      pickOutputFolder,
      resetOptions,
      clearList,
      startBatch: () => void startBatch(),
      cancelBatch,
      openOutput: () => {
        Promise.resolve()
          .then(() => kelvanto().openPath(lastOutputDirRef.current))
          .catch(() => {});
      },
      onFileStart,
      onFileDone,
      onFinished,
      onCancelled,
      onJobError,
      closeSelection: () => setSelectedId(null),
      closeAbout: () => setAboutOpen(false),
      closePreferences: () => setPreferencesOpen(false),
      closeOffer: () => setOffer(null),
      closeNotice: () => setNotice(null),
      openAbout: () => setAboutOpen(true),
      openPreferences: () => setPreferencesOpen(true),
      setConcurrency: (value: number) => updateOptions({ concurrency: value }),
      cycleTheme: () => setTheme((t) => nextTheme[t] ?? "light"),
    };
    // Built once on purpose: everything it reads goes through refs.
  }, []);

  // Start-up.
  useEffect(() => {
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
      } else {
        flows.showToast("初始化失败，请重启应用", "error");
      }
      setReady(true);
    });
    return () => {
      alive = false;
    };
  }, [flows]);

  // Every subscription is made once and kept for the life of the view: an
  // event sent between a release and a new registration would be lost.
  useEffect(() => {
    const b = kelvanto();
    const subscriptions = [
      b.onFileStart(flows.onFileStart),
      b.onFileDone(flows.onFileDone),
      b.onFinished(flows.onFinished),
      b.onCancelled(flows.onCancelled),
      b.onJobError(flows.onJobError),
      b.onMenuAddFiles(() => flows.pickImages()),
      b.onMenuAddFolder(() => flows.pickFolder()),
      b.onMenuAbout(() => flows.openAbout()),
      b.onMenuCheckUpdate(() => flows.runUpdateCheck(true)),
      b.onMenuSettings(() => flows.openPreferences()),
      b.onOpenPaths((paths) => void flows.addPaths(paths, true)),
      b.onDragHover((hover) => setDragHover(hover === true)),
      b.onDropPaths((paths) => {
        setDragHover(false);
        void flows.addPaths(paths);
      }),
    ];
    return () => subscriptions.forEach((unsubscribe) => unsubscribe());
  }, [flows]);

  // Settings are saved 500 ms after the last change. After a failed start-up
  // the stored settings were never read, so they are not overwritten.
  useEffect(() => {
    if (!ready || !settingsLoaded) return;
    const timer = setTimeout(() => {
      Promise.resolve()
        .then(() => kelvanto().saveSettings({ options, theme, palette, preferences }))
        .catch(() => {});
    }, SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [ready, settingsLoaded, options, theme, palette, preferences]);

  useEffect(() => {
    applyTheme(theme, palette);
    if (theme !== "system") return;
    return watchSystemTheme(() => applyTheme(theme, palette));
  }, [theme, palette]);

  // The automatic update check: once when ready, and again whenever the
  // preference is switched on.
  const autoCheckArmed = useRef(false);
  const wantsAutoCheck = ready && preferences.checkUpdateOnLaunch === true;
  useEffect(() => {
    if (wantsAutoCheck && !autoCheckArmed.current) flows.runUpdateCheck(false);
    autoCheckArmed.current = wantsAutoCheck;
  }, [wantsAutoCheck, flows]);

  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast((current) => (current === toast ? null : current)), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const selectedEntry = selectedId === null ? null : (entries.find((e) => e.id === selectedId) ?? null);
  const checked = entries.reduce((n, e) => (e.enabled && e.supported ? n + 1 : n), 0);
  const figures = useMemo(() => summaryFigures(entries, progress), [entries, progress]);
  const version = appInfo?.version || "1.0.0";

  return (
    <div class="app">
      <TopBar theme={theme} onCycleTheme={flows.cycleTheme} />
      <div class="work">
        <main class="main-area">
          {entries.length === 0 ? (
            <EmptyState reading={reading} onPickImages={flows.pickImages} onPickFolder={flows.pickFolder} />
          ) : (
            <>
              <ListToolbar
                count={entries.length}
                checked={checked}
                reading={reading}
                running={progress.running}
                onPickImages={flows.pickImages}
                onPickFolder={flows.pickFolder}
                onClear={flows.clearList}
              />
              <FileTable
                entries={entries}
                selectedId={selectedId}
                locked={progress.running}
                scrollToken={scrollToken}
                onSelect={flows.selectEntry}
                onToggle={flows.toggleEntry}
                onRemove={flows.removeEntry}
              />
            </>
          )}
        </main>
        <SettingsPanel
          options={options}
          locked={progress.running}
          onChange={flows.updateOptions}
          onResize={flows.updateResize}
          onOutput={flows.updateOutput}
          onPickOutput={flows.pickOutputFolder}
          onReset={flows.resetOptions}
          onOpenSettings={flows.openPreferences}
          onAbout={flows.openAbout}
          onCheckUpdate={flows.manualUpdateCheck}
          checkingUpdate={checkingUpdate}
          version={version}
        />
      </div>
      <SummaryBar
        figures={figures}
        running={progress.running}
        cancelling={progress.cancelling}
        cancelled={progress.cancelled}
        lastOutputDir={lastOutputDir}
        onStart={flows.startBatch}
        onCancel={flows.cancelBatch}
        onOpenOutput={flows.openOutput}
      />
      <DropOverlay visible={dragHover} />
      <PreviewDialog entry={selectedEntry} onClose={flows.closeSelection} onToast={flows.showToast} />
      <AboutDialog open={aboutOpen} version={version} checking={checkingUpdate} onCheckUpdate={flows.manualUpdateCheck} onClose={flows.closeAbout} />
      <UpdateDialog offer={offer} onLater={flows.closeOffer} onDownload={flows.openDownloadPage} />
      <PreferencesDialog
        open={preferencesOpen}
        theme={theme}
        palette={palette}
        preferences={preferences}
        concurrency={options.concurrency}
        onClose={flows.closePreferences}
        onTheme={setTheme}
        onPalette={setPalette}
        onPreferences={flows.updatePreferences}
        onConcurrency={flows.setConcurrency}
        onContextMenu={flows.changeContextMenu}
      />
      <Toast toast={toast} hidden={selectedEntry !== null} />
      <NoticeDialog notice={notice} onClose={flows.closeNotice} />
    </div>
  );
}
