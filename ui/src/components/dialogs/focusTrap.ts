import type { JSX, RefObject } from "preact";
import { useEffect } from "preact/hooks";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

// Where each open dialog took the focus from. A dialog opened from another
// one that closes with it (one Escape) hands the focus on to that one's opener.
const openers = new WeakMap<Element, HTMLElement>();

function focusTarget(opener: HTMLElement | null): HTMLElement | null {
  let target = opener;
  while (target && !target.isConnected) {
    const box = target.closest('[role="dialog"]');
    target = box ? (openers.get(box) ?? null) : null;
  }
  return target;
}

/**
 * Keyboard focus moves into the box when it opens, Tab cycles inside it, and
 * focus goes back to where it was when the dialog closes. Returns the box's
 * key handler.
 */
export function useFocusTrap(box: RefObject<HTMLDivElement>) {
  useEffect(() => {
    const node = box.current;
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    if (node && opener) openers.set(node, opener);
    if (node && !node.contains(document.activeElement)) {
      (node.querySelector<HTMLElement>("[data-autofocus]") ?? node).focus();
    }
    return () => {
      const active = document.activeElement;
      // Only take the focus back from this dialog, never from another one still open.
      const ours = !active || active === document.body || !active.isConnected || (node !== null && node.contains(active));
      const target = focusTarget(opener);
      if (ours && target) target.focus();
    };
  }, []);

  return (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab") return;
    const node = event.currentTarget;
    const items = Array.from(node.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) {
      event.preventDefault();
      node.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === node || !node.contains(active))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !node.contains(active))) {
      event.preventDefault();
      first.focus();
    }
  };
}
