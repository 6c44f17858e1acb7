/**
 * Items gathered while one task of the page runs and handed over together at its end (in a
 * microtask), or earlier through `flush`, in the order they were added.
 */
export class Batch<T> {
  private items: T[] = [];
  private queued = false;

  constructor(private readonly apply: (items: T[]) => void) {}

  add(item: T) {
    this.items.push(item);
    if (this.queued) return;
    this.queued = true;
    queueMicrotask(() => this.flush());
  }

  flush() {
    this.queued = false;
    if (this.items.length === 0) return;
    this.apply(this.items.splice(0));
  }
}
