import type { ComponentChildren, JSX, RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Icon } from "../icons";
import { useFocusTrap } from "./focusTrap";
import "./DialogShell.css";

interface ShellProps {
  label: string;
  layer: "base" | "prefs" | "notice";
  boxClass?: string;
  /** Absent for a dialog that cannot be dismissed. */
  onDismiss?: () => void;
  children: ComponentChildren;
}

/**
 * Backdrop and box of every dialog. Escape is heard on the window, so one
 * press closes every open dialog that may be dismissed. The box keeps the
 * keyboard focus while it is open.
 */
export function DialogShell({ label, layer, boxClass, onDismiss, children }: ShellProps) {
  const box = useRef<HTMLDivElement>(null);
  const backdrop = useRef<HTMLDivElement>(null);
  const pressedOnBackdrop = useRef(false);
  const dimmed = useDimmedAfterFirstFrame();
  useTooltipsLookAgain(backdrop, dimmed);

  useEffect(() => {
    if (!onDismiss) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onDismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onDismiss]);

  const onKeyDown = useFocusTrap(box);

  // Only a click that starts and ends on the backdrop closes: selecting text
  // in the box and letting go outside it must not.
  const onBackdropDown = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    pressedOnBackdrop.current = event.target === event.currentTarget;
    // Pressing the backdrop must not drop the focus out of the dialog onto the page.
    if (pressedOnBackdrop.current) event.preventDefault();
  };
  const onBackdropClick = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    const fromBackdrop = pressedOnBackdrop.current && event.target === event.currentTarget;
    pressedOnBackdrop.current = false;
    if (fromBackdrop && onDismiss) onDismiss();
  };

  return (
    <div ref={backdrop} class={`backdrop layer-${layer}${dimmed ? " dimmed" : ""}`} onMouseDown={onBackdropDown} onClick={onBackdropClick}>
      <div
        ref={box}
        class={boxClass ? `dialog ${boxClass}` : "dialog"}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

/** Whether a dialog's box is on its way to the screen without its backdrop yet. */
export function dialogOpening(): boolean {
  return document.querySelector(".backdrop:not(.dimmed)") !== null;
}

/**
 * False until the frame that first shows the box has run. Painted without compositing, dimming
 * the window repaints all of it, which holds the box back as long; the box comes first.
 */
function useDimmedAfterFirstFrame() {
  const [dimmed, setDimmed] = useState(false);
  useLayoutEffect(() => {
    let next = 0;
    const first = requestAnimationFrame(() => {
      next = requestAnimationFrame(() => setDimmed(true));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(next);
    };
  }, []);
  return dimmed;
}

/**
 * The window's tooltip follows only the pointer's motion: one shown for what lies under a dialog
 * that opened without a press (by itself, or from assistive technology) stays over the dialog
 * until the pointer moves. Scrolling a layer under the pointer makes WebKit look again at what is
 * there; the backdrop, which covers the window, scrolls by its one spare pixel and back once it
 * takes the pointer.
 */
function useTooltipsLookAgain(backdrop: RefObject<HTMLDivElement>, dimmed: boolean) {
  useEffect(() => {
    const layer = backdrop.current;
    if (!dimmed || !layer) return;
    layer.scrollTop = 1;
    layer.scrollTop = 0;
  }, [dimmed]);
}

export function CloseButton({ title, onClick }: { title: string; onClick(): void }) {
  return (
    <button type="button" class="icon-btn dialog-close" title={title} aria-label={title} onClick={onClick}>
      <Icon name="cross" />
    </button>
  );
}
