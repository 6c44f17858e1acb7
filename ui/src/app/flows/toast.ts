import { useEffect } from "preact/hooks";
import type { ToastRecord } from "../../components/Toast";
import type { ViewHandles } from "../viewState";

const TOAST_MS = 4200;

type Tone = ToastRecord["tone"];
export type ShowToast = (text: string, tone?: Tone) => void;

/** The single notice: a new one always replaces the one shown. */
export function toastFlow({ setToast }: ViewHandles): ShowToast {
  return (text, tone = "ok") => setToast({ id: Date.now(), text, tone });
}

/** Takes the notice away after its time; a newer notice gets its full time. */
export function useToastTimer(toast: ToastRecord | null, setToast: ViewHandles["setToast"]) {
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast((current) => (current === toast ? null : current)), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);
}
