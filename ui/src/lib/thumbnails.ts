import { kelvanto } from "../bridge/bridge";

export type PreviewFn = (path: string) => Promise<string>;

export interface ThumbnailQueue {
  request(path: string): Promise<string>;
  cached(path: string): string | undefined;
  /** A cell of `path` came into view (true) or left it (false). */
  shown(path: string, inView: boolean): void;
}

export const THUMBNAIL_SIZE = 128;
export const THUMBNAILS_IN_FLIGHT = 3;

/**
 * Previews for the file table, a few at a time and each path once.
 * Successes are cached for the life of the page; failures are not, so a later
 * request asks again. A request is never withdrawn, but the paths of cells in
 * view go first: rows scrolled past on the way to others would otherwise keep
 * the rows in view waiting for every one of their previews.
 */
export function createThumbnailQueue(preview: PreviewFn, limit = THUMBNAILS_IN_FLIGHT): ThumbnailQueue {
  const cache = new Map<string, string>();
  const waiters = new Map<string, Array<(url: string) => void>>();
  const queue: string[] = [];
  const inView = new Map<string, number>();
  let inFlight = 0;

  const nextPath = () => {
    const first = queue.findIndex((path) => inView.has(path));
    return queue.splice(Math.max(first, 0), 1)[0];
  };

  const finish = (path: string, url: string) => {
    if (url) cache.set(path, url);
    const waiting = waiters.get(path) ?? [];
    waiters.delete(path);
    inFlight -= 1;
    for (const resolve of waiting) resolve(url);
    pump();
  };

  const pump = () => {
    while (inFlight < limit && queue.length > 0) {
      const path = nextPath();
      if (cache.has(path) || !waiters.has(path)) continue;
      inFlight += 1;
      let pending: Promise<string>;
      try {
        pending = preview(path);
      } catch (err) {
        pending = Promise.reject(err);
      }
      Promise.resolve(pending).then(
        (url) => finish(path, typeof url === "string" ? url : ""),
        () => finish(path, ""),
      );
    }
  };

  return {
    request(path) {
      const hit = cache.get(path);
      if (hit !== undefined) return Promise.resolve(hit);
      return new Promise<string>((resolve) => {
        const waiting = waiters.get(path);
        if (waiting) {
          waiting.push(resolve);
          return;
        }
        waiters.set(path, [resolve]);
        queue.push(path);
        pump();
      });
    },
    cached: (path) => cache.get(path),
    shown(path, shownNow) {
      const cells = (inView.get(path) ?? 0) + (shownNow ? 1 : -1);
      if (cells > 0) inView.set(path, cells);
      else inView.delete(path);
    },
  };
}

// One queue for the whole page.
let pageQueue = createThumbnailQueue((path) => kelvanto().preview(path, THUMBNAIL_SIZE));

export function requestThumbnail(path: string): Promise<string> {
  return pageQueue.request(path);
}

export function cachedThumbnail(path: string): string | undefined {
  return pageQueue.cached(path);
}

export function thumbnailShown(path: string, inView: boolean): void {
  pageQueue.shown(path, inView);
}

/** Starts the page's queue afresh; tests use it to isolate their cases. */
export function resetThumbnails(): void {
  pageQueue = createThumbnailQueue((path) => kelvanto().preview(path, THUMBNAIL_SIZE));
}
