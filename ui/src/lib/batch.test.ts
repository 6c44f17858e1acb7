import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Batch } from "./batch";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("Batch", () => {
  it("hands over what one task added once, in order, at the task's end", async () => {
    const apply = vi.fn();
    const batch = new Batch<number>(apply);
    batch.add(1);
    batch.add(2);
    expect(apply).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(apply.mock.calls).toEqual([[[1, 2]]]);
  });

  it("waits for the first frame in which it is ready, keeping what comes meanwhile", async () => {
    const apply = vi.fn();
    let ready = false;
    const batch = new Batch<number>(apply, () => ready);
    batch.add(1);
    await Promise.resolve();
    vi.advanceTimersToNextFrame();
    batch.add(2);
    await Promise.resolve();
    expect(apply).not.toHaveBeenCalled();

    ready = true;
    vi.advanceTimersToNextFrame();
    expect(apply.mock.calls).toEqual([[[1, 2]]]);
    vi.advanceTimersToNextFrame();
    expect(apply).toHaveBeenCalledTimes(1);
  });

  it("flush hands over at once, ready or not", async () => {
    const apply = vi.fn();
    const batch = new Batch<number>(apply, () => false);
    batch.add(1);
    await Promise.resolve();
    batch.flush();
    expect(apply.mock.calls).toEqual([[[1]]]);
    vi.advanceTimersToNextFrame();
    expect(apply).toHaveBeenCalledTimes(1);
  });
});
