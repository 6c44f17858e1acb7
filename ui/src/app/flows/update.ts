import { useEffect, useRef } from "preact/hooks";
import { kelvanto } from "../../bridge/bridge";
import type { ViewHandles } from "../viewState";
import type { ShowNotice } from "./notice";
import type { ShowToast } from "./toast";

export type UpdateFlow = ReturnType<typeof updateFlow>;

/** The update check, its offer and its notice. */
export function updateFlow(view: ViewHandles, showToast: ShowToast, showNotice: ShowNotice) {
  const { manualCheckInFlight, setCheckingUpdate, setAboutOpen, setOffer } = view;

  const runUpdateCheck = (manual: boolean) => {
    if (manual) {
      if (manualCheckInFlight.current) return;
      manualCheckInFlight.current = true;
      setCheckingUpdate(true);
    }
    const failed = () => {
      if (!manual) return;
      setAboutOpen(false);
      showNotice({ text: "检查更新失败，请稍后再试", error: true, version: "" });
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
          showNotice({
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

  return {
    runUpdateCheck,
    manualUpdateCheck: () => runUpdateCheck(true),
    openDownloadPage,
    closeOffer: () => setOffer(null),
  };
}

/**
 * The automatic update check: once when ready, and again whenever the
 * preference is switched on.
 */
export function useAutoUpdateCheck(wanted: boolean, runUpdateCheck: UpdateFlow["runUpdateCheck"]) {
  const armed = useRef(false);
  useEffect(() => {
    if (wanted && !armed.current) runUpdateCheck(false);
    armed.current = wanted;
  }, [wanted, runUpdateCheck]);
}
