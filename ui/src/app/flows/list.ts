import { kelvanto } from "../../bridge/bridge";
import { mergeEntries, type ListEntry } from "../../lib/helpers";
import { initialProgress } from "../../lib/summary";
import type { InspectEntry } from "../../types";
import type { ViewHandles } from "../viewState";
import type { ShowToast } from "./toast";

export type ListFlow = ReturnType<typeof listFlow>;

/** The file list: adding paths from every source, picking, selecting, removing and clearing. */
export function listFlow(view: ViewHandles, showToast: ShowToast) {
  const { setEntries, entriesRef, livePreferences, appInfoRef, setReading, setSelectedId, selectedIdRef, setScrollToken, setLastOutputDir, setProgress, progressRef } =
    view;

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

  return {
    toggleEntry,
    removeEntry,
    selectEntry,
    closeSelection: () => setSelectedId(null),
    addPaths,
    pickImages: () => pickWith(() => kelvanto().pickImages()),
    pickFolder: () => pickWith(() => kelvanto().pickFolder()),
    clearList,
  };
}
