import { kelvanto } from "../bridge/bridge";

export type PreviewFn = (path: string) => Promise<string>;

export interface ThumbnailQueue {
  request(path: string): Promise<string>;
  cached(path: string): string | undefined;
}

export const THUMBNAIL_SIZE = 128;
export const THUMBNAILS_IN_FLIGHT = 3;

/**
 * Previews for the file table, a few at a time and each path once.
 * Successes are cached for the life of the page; failures are not, so a later
 * request asks again. A request is never withdrawn.
 */
export function createThumbnailQueue(preview: PreviewFn, limit = THUMBNAILS_IN_FLIGHT): ThumbnailQueue {
  const cache = new Map<string, string>();
  const waiters = new Map<string, Array<(url: string) => void>>();
  const queue: string[] = [];
  let inFlight = 0;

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
      const path = queue.shift()!;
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

/** Starts the page's queue afresh; tests use it to isolate their cases. */
export function resetThumbnails(): void {
  pageQueue = createThumbnailQueue((path) => kelvanto().preview(path, THUMBNAIL_SIZE));
}
