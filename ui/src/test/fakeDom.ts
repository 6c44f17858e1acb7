// Stand-ins for the browser services the view watches, driven by the tests.
import { vi } from "vitest";

type IOCallback = (records: Array<{ isIntersecting: boolean; target: Element }>) => void;

export const intersection = {
  /** When true, every observed element counts as visible as soon as it is observed. */
  autoVisible: true,
  observers: new Set<FakeIntersectionObserver>(),
  /** Makes every element observed so far visible. */
  showAll() {
    for (const observer of [...this.observers]) observer.fire();
  },
};

class FakeIntersectionObserver {
  private targets = new Set<Element>();
  constructor(
    private callback: IOCallback,
    public options?: { rootMargin?: string },
  ) {
    intersection.observers.add(this);
  }
  observe(target: Element) {
    this.targets.add(target);
    if (intersection.autoVisible) queueMicrotask(() => this.fire());
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
    intersection.observers.delete(this);
  }
  fire() {
    if (this.targets.size === 0) return;
    this.callback([...this.targets].map((target) => ({ isIntersecting: true, target })));
  }
  takeRecords() {
    return [];
  }
}

export function installFakeIntersectionObserver() {
  intersection.autoVisible = true;
  intersection.observers.clear();
  (globalThis as unknown as { IntersectionObserver: unknown }).IntersectionObserver = FakeIntersectionObserver;
}

export const systemTheme = {
  dark: false,
  listeners: new Set<(event: { matches: boolean }) => void>(),
  set(dark: boolean) {
    this.dark = dark;
    for (const listener of [...this.listeners]) listener({ matches: dark });
  },
};

export function installFakeMatchMedia() {
  systemTheme.dark = false;
  systemTheme.listeners.clear();
  window.matchMedia = ((query: string) => {
    const isDarkQuery = query.includes("prefers-color-scheme: dark");
    return {
      media: query,
      get matches() {
        return isDarkQuery && systemTheme.dark;
      },
      addEventListener: (_type: string, listener: (event: { matches: boolean }) => void) => {
        if (isDarkQuery) systemTheme.listeners.add(listener);
      },
      removeEventListener: (_type: string, listener: (event: { matches: boolean }) => void) => {
        systemTheme.listeners.delete(listener);
      },
      addListener: () => {},
      removeListener: () => {},
      onchange: null,
      dispatchEvent: () => false,
    };
  }) as unknown as typeof window.matchMedia;
}

/**
 * Runs `test` with animation frames that come only when it advances them
 * (`vi.advanceTimersToNextFrame()`); other timers stay real.
 */
export async function withFakeFrames(test: () => void | Promise<void>) {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
  try {
    await test();
  } finally {
    vi.useRealTimers();
  }
}
