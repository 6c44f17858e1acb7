import { useEffect } from "preact/hooks";
import { kelvanto } from "../bridge/bridge";
import type { JobFlow } from "./flows/job";
import type { ListFlow } from "./flows/list";
import type { UpdateFlow } from "./flows/update";

export interface ShellEventTargets {
  job: JobFlow;
  list: ListFlow;
  update: UpdateFlow;
  openAbout(): void;
  openPreferences(): void;
}

/**
 * Every subscription is made once and kept for the life of the view: an
 * event sent between a release and a new registration would be lost.
 */
export function useShellEvents({ job, list, update, openAbout, openPreferences }: ShellEventTargets, setDragHover: (hover: boolean) => void) {
  useEffect(() => {
    const b = kelvanto();
    const subscriptions = [
      b.onWaiting(job.onWaiting),
      b.onFileStart(job.onFileStart),
      b.onFileDone(job.onFileDone),
      b.onFinished(job.onFinished),
      b.onCancelled(job.onCancelled),
      b.onJobError(job.onJobError),
      b.onMenuAddFiles(() => list.pickImages()),
      b.onMenuAddFolder(() => list.pickFolder()),
      b.onMenuAbout(() => openAbout()),
      b.onMenuCheckUpdate(() => update.runUpdateCheck(true)),
      b.onMenuSettings(() => openPreferences()),
      b.onOpenPaths((paths) => void list.addPaths(paths, true)),
      b.onDragHover((hover) => setDragHover(hover === true)),
      b.onDropPaths((paths) => {
        setDragHover(false);
        void list.addPaths(paths);
      }),
    ];
    return () => subscriptions.forEach((unsubscribe) => unsubscribe());
  }, [job, list, update, openAbout, openPreferences, setDragHover]);
}
