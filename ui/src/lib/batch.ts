/**
 * Items gathered while one task of the page runs and handed over together at its end (in a
 * microtask), or earlier through `flush`, in the order they were added. While `ready` says no,
 * they wait for a later animation frame.
 */
export class Batch<T> {
  private items: T[] = [];
  private queued = false;

  constructor(
    private readonly apply: (items: T[]) => void,
    private readonly ready: () => boolean = () => true,
  ) {}

  add(item: T) {
    this.items.push(item);
    if (this.queued) return;
    this.queued = true;
    queueMicrotask(() => this.flushWhenReady());
  }

  flush() {
    this.queued = false;
    if (this.items.length === 0) return;
    this.apply(this.items.splice(0));
  }

  private flushWhenReady() {
    if (!this.queued) return;
    if (this.ready()) this.flush();
    else requestAnimationFrame(() => this.flushWhenReady());
  }
}
