import { percentOf, savingPercent, type ListEntry } from "./helpers";

export interface JobProgress {
  running: boolean;
  cancelling: boolean;
  cancelled: boolean;
  total: number;
  processed: number;
  failed: number;
}

export const initialProgress: JobProgress = {
  running: false,
  cancelling: false,
  cancelled: false,
  total: 0,
  processed: 0,
  failed: 0,
};

export interface SummaryFigures {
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

/** The summary bar's figures, from the entries and the live job progress. */
export function summaryFigures(entries: ListEntry[], progress: JobProgress): SummaryFigures {
  let totalIn = 0;
  let totalOut = 0;
  let done = 0;
  let failedAfter = 0;
  let checked = 0;
  for (const entry of entries) {
    const result = entry.result;
    if (result && result.outputSize > 0 && entry.status !== "cancelled") {
      totalIn += result.inputSize || 0;
      totalOut += result.outputSize || 0;
      if (entry.status === "done" || entry.status === "original" || entry.status === "size-missed") done += 1;
    }
    if (entry.status === "error" && result) failedAfter += 1;
    if (entry.enabled && entry.supported) checked += 1;
  }
  const totalCount = progress.running ? progress.total : checked;
  const failedCount = progress.running ? progress.failed : failedAfter;
  const processedCount = progress.running ? progress.processed : done + failedAfter;
  const savingsShown = done > 0 && totalOut > 0;
  return {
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
