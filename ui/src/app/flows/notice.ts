import type { Notice } from "../../components/dialogs/NoticeDialog";
import type { ViewHandles } from "../viewState";

export type ShowNotice = (notice: Notice) => void;

/** Notices the user closes, one at a time: one raised while another is open waits for it. */
export function noticeFlow({ setNotice, noticeRef, waitingNotices }: ViewHandles) {
  const showNotice: ShowNotice = (notice) => {
    if (noticeRef.current) waitingNotices.current.push(notice);
    else setNotice(notice);
  };
  return {
    showNotice,
    closeNotice: () => setNotice(waitingNotices.current.shift() ?? null),
  };
}
