import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useState } from "preact/hooks";

/** Rows drawn beyond each edge of the view, so that scrolling shows no gap. */
export const ROW_MARGIN = 10;

export interface RowWindow {
  /** The first row drawn. */
  start: number;
  /** One past the last row drawn. */
  end: number;
}

/**
 * The rows worth drawing in a scrolled list of `count` rows of one height: those in view and a
 * margin around them. Without a view to measure (no layout yet, or none at all) every row is drawn.
 */
export function rowWindow(count: number, scrollTop: number, viewHeight: number, rowHeight: number, margin = ROW_MARGIN): RowWindow {
  if (!(viewHeight > 0) || !(rowHeight > 0)) return { start: 0, end: count };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight) - margin;
  const last = Math.ceil((Math.max(0, scrollTop) + viewHeight) / rowHeight) + margin;
  return { start: Math.min(count, Math.max(0, first)), end: Math.min(count, Math.max(0, last)) };
}

/**
 * Which rows, each `rowHeight` high, of the scrolling `body` to draw, kept up to date as it
 * scrolls and resizes.
 */
export function useRowWindow(body: RefObject<HTMLElement>, count: number, rowHeight: number) {
  // Before the first measure, the window's height stands in for the view's.
  const [view, setView] = useState(() => ({ scrollTop: 0, height: window.innerHeight }));

  const measure = () => {
    const element = body.current;
    if (!element) return;
    const next = { scrollTop: element.scrollTop, height: element.clientHeight };
    setView((current) => (current.scrollTop === next.scrollTop && current.height === next.height ? current : next));
  };

  // Adding or removing rows can move the view (a list that shrinks below it scrolls back).
  useLayoutEffect(measure, [count]);

  useEffect(() => {
    const element = body.current;
    if (!element) return;
    element.addEventListener("scroll", measure, { passive: true });
    const resizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resizes?.observe(element);
    return () => {
      element.removeEventListener("scroll", measure);
      resizes?.disconnect();
    };
  }, []);

  return rowWindow(count, view.scrollTop, view.height, rowHeight);
}
