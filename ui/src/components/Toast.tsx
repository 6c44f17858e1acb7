import "./Toast.css";

export interface ToastRecord {
  id: number;
  text: string;
  tone: "ok" | "error";
}

export function Toast({ toast, hidden }: { toast: ToastRecord | null; hidden: boolean }) {
  if (!toast || hidden) return null;
  return (
    <div key={toast.id} class={toast.tone === "error" ? "toast toast-error" : "toast"} role="status">
      {toast.text}
    </div>
  );
}
