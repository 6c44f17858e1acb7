import { memo } from "preact/compat";
import { useMemo } from "preact/hooks";
import { AboutDialog } from "../components/dialogs/AboutDialog";
import { NoticeDialog } from "../components/dialogs/NoticeDialog";
import { PreferencesDialog } from "../components/dialogs/PreferencesDialog";
import { PreviewDialog } from "../components/dialogs/PreviewDialog";
import { UpdateDialog } from "../components/dialogs/UpdateDialog";
import { FileTable } from "../components/FileTable";
import { DropOverlay, EmptyState, ListToolbar } from "../components/MainArea";
import { SettingsPanel } from "../components/SettingsPanel";
import { SummaryBar } from "../components/SummaryBar";
import { Toast } from "../components/Toast";
import { TopBar } from "../components/TopBar";
import { summaryFigures } from "../lib/summary";
import { contextMenuFlow } from "./flows/contextMenu";
import { jobFlow } from "./flows/job";
import { listFlow } from "./flows/list";
import { noticeFlow } from "./flows/notice";
import { settingsFlow, useAppliedTheme, useSettingsSaving, useStartUp } from "./flows/settings";
import { toastFlow, useToastTimer } from "./flows/toast";
import { updateFlow, useAutoUpdateCheck } from "./flows/update";
import { useShellEvents } from "./useShellEvents";
import { useViewState } from "./viewState";
import "./App.css";

// Its properties stay the same while a job runs: the job's events leave the panel alone.
const Panel = memo(SettingsPanel);

export function App() {
  const { state, handles } = useViewState();
  const { entries, options, preferences, theme, palette, appInfo, ready, reading, dragHover, selectedId, lastOutputDir, scrollToken } = state;
  const { aboutOpen, preferencesOpen, checkingUpdate, offer, notice, toast, progress } = state;

  // The flows are built once; they read state only through the handles.
  const flows = useMemo(() => {
    const showToast = toastFlow(handles);
    const notices = noticeFlow(handles);
    const settings = settingsFlow(handles, showToast, notices.showNotice);
    return {
      showToast,
      notices,
      settings,
      list: listFlow(handles, showToast),
      job: jobFlow(handles, showToast),
      update: updateFlow(handles, showToast, notices.showNotice),
      changeContextMenu: contextMenuFlow(settings.updatePreferences, showToast),
      openAbout: () => handles.setAboutOpen(true),
      closeAbout: () => handles.setAboutOpen(false),
      openPreferences: () => handles.setPreferencesOpen(true),
      closePreferences: () => handles.setPreferencesOpen(false),
    };
  }, [handles]);
  const { settings, list, job, update } = flows;

  useStartUp(handles, flows.showToast, flows.notices.showNotice);
  useShellEvents(flows, handles.setDragHover);
  useSettingsSaving(state, settings.settingsSaved);
  useAppliedTheme(theme, palette);
  useAutoUpdateCheck(ready && preferences.checkUpdateOnLaunch === true, update.runUpdateCheck);
  useToastTimer(toast, handles.setToast);

  const selectedEntry = selectedId === null ? null : (entries.find((e) => e.id === selectedId) ?? null);
  const figures = useMemo(() => summaryFigures(entries, progress), [entries, progress]);
  const version = appInfo?.version || "1.0.0";

  return (
    <div class="app">
      <TopBar theme={theme} onCycleTheme={settings.cycleTheme} />
      <div class="work">
        <main class="main-area">
          {entries.length === 0 ? (
            <EmptyState reading={reading} onPickImages={list.pickImages} onPickFolder={list.pickFolder} />
          ) : (
            <>
              <ListToolbar
                count={entries.length}
                checked={figures.checkedCount}
                reading={reading}
                running={progress.running}
                onPickImages={list.pickImages}
                onPickFolder={list.pickFolder}
                onClear={list.clearList}
              />
              <FileTable
                entries={entries}
                selectedId={selectedId}
                locked={progress.running}
                scrollToken={scrollToken}
                onSelect={list.selectEntry}
                onToggle={list.toggleEntry}
                onRemove={list.removeEntry}
              />
            </>
          )}
        </main>
        <Panel
          options={options}
          locked={progress.running}
          onChange={settings.updateOptions}
          onResize={settings.updateResize}
          onOutput={settings.updateOutput}
          onPickOutput={settings.pickOutputFolder}
          onReset={settings.resetOptions}
          onOpenSettings={flows.openPreferences}
          onAbout={flows.openAbout}
          onCheckUpdate={update.manualUpdateCheck}
          checkingUpdate={checkingUpdate}
          version={version}
        />
      </div>
      <SummaryBar
        figures={figures}
        running={progress.running}
        cancelling={progress.cancelling}
        cancelled={progress.cancelled}
        waiting={progress.waiting}
        lastOutputDir={lastOutputDir}
        onStart={job.startBatch}
        onCancel={job.cancelBatch}
        onOpenOutput={job.openOutput}
      />
      <DropOverlay visible={dragHover} />
      <PreviewDialog entry={selectedEntry} onClose={list.closeSelection} onToast={flows.showToast} />
      <AboutDialog open={aboutOpen} version={version} checking={checkingUpdate} onCheckUpdate={update.manualUpdateCheck} onClose={flows.closeAbout} />
      <UpdateDialog offer={offer} onLater={update.closeOffer} onDownload={update.openDownloadPage} />
      <PreferencesDialog
        open={preferencesOpen}
        theme={theme}
        palette={palette}
        preferences={preferences}
        concurrency={options.concurrency}
        onClose={flows.closePreferences}
        onTheme={handles.setTheme}
        onPalette={handles.setPalette}
        onPreferences={settings.updatePreferences}
        onConcurrency={settings.setConcurrency}
        onContextMenu={flows.changeContextMenu}
      />
      <Toast toast={toast} hidden={selectedEntry !== null} />
      <NoticeDialog notice={notice} onClose={flows.notices.closeNotice} />
    </div>
  );
}
