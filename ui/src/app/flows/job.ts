import { kelvanto } from "../../bridge/bridge";
import { fireAndForget } from "../../bridge/fireAndForget";
import { dialogOpening } from "../../components/dialogs/DialogShell";
import { Batch } from "../../lib/batch";
import { dirnameOf, formatBytes, withResult, type ListEntry } from "../../lib/helpers";
import type { FileResult, JobFile, StartJobReply } from "../../types";
import type { ViewHandles } from "../viewState";
import type { ShowToast } from "./toast";

export type JobFlow = ReturnType<typeof jobFlow>;

/** A file of a job starts (no result) or ends (its result). */
interface FileChange {
  jobId: string;
  id: string;
  result?: FileResult;
}

function asResults(value: unknown): FileResult[] {
  return Array.isArray(value) ? (value as FileResult[]) : [];
}

/** A job: its start, its cancelling, the events it sends and its end. */
export function jobFlow(view: ViewHandles, showToast: ShowToast) {
  const { setEntries, entriesRef, readingRef, optionsRef, livePreferences, setLastOutputDir, lastOutputDirRef, setProgress, progressRef, jobRunning, currentJobId } = view;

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
      waiting: false,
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
    fireAndForget(() => kelvanto().cancelJob());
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

  // The shell hands over every event that arrived since its last script in one go: the file
  // events of such a batch change the list and the progress once, when the batch is over, so
  // that the view renders once per batch and not once per event. They wait while a dialog's box
  // comes on the screen: painted without compositing, a change to the summary bar in the box's
  // first frame would be painted with it, as one rectangle spanning both. By the time they are
  // applied their job may have been refused and another started: only the current job's count.
  const progressed = new Batch((held: FileChange[]) => {
    const changes = held.filter((change) => change.jobId === currentJobId.current);
    if (changes.length === 0) return;
    const byId = new Map<string, FileChange[]>();
    let processed = 0;
    let failed = 0;
    for (const change of changes) {
      const own = byId.get(change.id);
      if (own) own.push(change);
      else byId.set(change.id, [change]);
      if (change.result) {
        processed += 1;
        if (!change.result.ok) failed += 1;
      }
    }
    setEntries((list) => {
      let next: ListEntry[] | null = null;
      list.forEach((entry, i) => {
        const own = byId.get(entry.id);
        if (!own) return;
        next ??= list.slice();
        next[i] = own.reduce<ListEntry>((e, change) => (change.result ? withResult(e, change.result) : { ...e, status: "running" }), entry);
      });
      return next ?? list;
    });
    if (processed > 0) setProgress((p) => ({ ...p, processed: p.processed + processed, failed: p.failed + failed }));
  }, () => !dialogOpening());

  const isCurrent = (payload: { jobId?: unknown } | null | undefined) =>
    !!payload && currentJobId.current !== null && payload.jobId === currentJobId.current;

  const onWaiting = (payload: { jobId: string; waiting: boolean }) => {
    if (!isCurrent(payload) || !jobRunning.current) return;
    setProgress((p) => ({ ...p, waiting: payload.waiting === true }));
  };

  const onFileStart = (payload: { jobId: string; id: string }) => {
    if (!isCurrent(payload) || !jobRunning.current) return;
    progressed.add({ jobId: payload.jobId, id: payload.id });
  };

  const onFileDone = (payload: { jobId: string; result: FileResult }) => {
    if (!isCurrent(payload) || !jobRunning.current || !payload.result) return;
    progressed.add({ jobId: payload.jobId, id: payload.result.id, result: payload.result });
  };

  const onFinished = (payload: { jobId: string; results: FileResult[] }) => {
    if (!isCurrent(payload)) return;
    // The batch's file events go first, as they came first.
    progressed.flush();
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
      if (livePreferences.current.openOutputWhenDone === true) fireAndForget(() => kelvanto().openPath(dir));
    }
    // Only a real saving is told; nothing saved would read "，共 —".
    const savedBytes = inputSum - outputSum;
    const saved = inputSum > 0 && savedBytes > 0 ? `，共 ${formatBytes(savedBytes)}` : "";
    if (failed > 0) showToast(`完成 ${okResults.length} 张，${failed} 张失败${saved}`, "error");
    else showToast(`完成 ${okResults.length} 张${saved}`, "ok");
  };

  const onCancelled = (payload: { jobId: string; results: FileResult[] }) => {
    if (!isCurrent(payload)) return;
    progressed.flush();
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
    progressed.flush();
    setProgress((p) => ({ ...p, running: false, cancelling: false }));
    showToast(payload.message || "处理失败", "error");
  };

  return {
    startBatch: () => void startBatch(),
    cancelBatch,
    openOutput: () => fireAndForget(() => kelvanto().openPath(lastOutputDirRef.current)),
    onWaiting,
    onFileStart,
    onFileDone,
    onFinished,
    onCancelled,
    onJobError,
  };
}
