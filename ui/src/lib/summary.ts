import { percentOf, savingPercent, type ListEntry } from "./helpers";

export interface JobProgress {
  running: boolean;
  cancelling: boolean;
  cancelled: boolean;
  /** The job waits for the previous one's files in hand to end before its own start. */
  waiting: boolean;
  total: number;
  processed: number;
  failed: number;
  /** The ids of the files the current job was started with; empty before the first job. */
  fileIds: readonly string[];
}

export const initialProgress: JobProgress = {
  running: false,
  cancelling: false,
  cancelled: false,
  waiting: false,
  total: 0,
  processed: 0,
  failed: 0,
  fileIds: [],
};

export interface SummaryFigures {
  /** Entries that are checked and readable: what the next job would take. */
  checkedCount: number;
  totalCount: number;
  doneCount: number;
  failedCount: number;
  processedCount: number;
  totalIn: number;
  totalOut: number;
  savingsShown: boolean;
  percent: number;
  savedBytes: number;
  progressPercent: number;
}

/**
 * The summary bar's figures, from the entries and the live job progress. Once a job has been
 * started they describe that job's files only: results that earlier jobs left on other entries
 * would make the counts exceed the job's total.
 */
export function summaryFigures(entries: ListEntry[], progress: JobProgress): SummaryFigures {
  const jobFiles = progress.fileIds.length > 0 ? new Set(progress.fileIds) : null;
  let totalIn = 0;
  let totalOut = 0;
  let done = 0;
  let failedAfter = 0;
  let checked = 0;
  let listedJobFiles = 0;
  for (const entry of entries) {
    if (entry.enabled && entry.supported) checked += 1;
    if (jobFiles) {
      if (!jobFiles.has(entry.id)) continue;
      listedJobFiles += 1;
    }
    const result = entry.result;
    if (result && result.outputSize > 0 && entry.status !== "cancelled") {
      totalIn += result.inputSize || 0;
      totalOut += result.outputSize || 0;
      if (entry.status === "done" || entry.status === "original" || entry.status === "size-missed") done += 1;
    }
    if (entry.status === "error" && result) failedAfter += 1;
  }
  const totalCount = progress.running ? progress.total : jobFiles ? listedJobFiles : checked;
  const failedCount = progress.running ? progress.failed : failedAfter;
  const processedCount = progress.running ? progress.processed : done + failedAfter;
  const savingsShown = done > 0 && totalOut > 0;
  return {
    checkedCount: checked,
    totalCount,
    doneCount: done,
    failedCount,
    processedCount,
    totalIn,
    totalOut,
    savingsShown,
    percent: savingsShown ? savingPercent(totalIn, totalOut) : 0,
    savedBytes: savingsShown ? totalIn - totalOut : 0,
    progressPercent: percentOf(processedCount, totalCount),
  };
}
