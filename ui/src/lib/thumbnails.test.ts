import { describe, expect, it } from "vitest";
import { deferred, type Deferred } from "../test/fakeChannel";
import { createThumbnailQueue } from "./thumbnails";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function controlledPreview() {
  const calls: Array<{ path: string; reply: Deferred<string> }> = [];
  let inFlight = 0;
  let peak = 0;
  const preview = (path: string) => {
    const reply = deferred<string>();
    calls.push({ path, reply });
    inFlight += 1;
    peak = Math.max(peak, inFlight);
    return reply.promise.finally(() => {
      inFlight -= 1;
    });
  };
  return { preview, calls, peak: () => peak };
}

describe("thumbnail queue", () => {
  it("keeps at most three previews in flight and takes paths first come, first served", async () => {
    const { preview, calls, peak } = controlledPreview();
    const queue = createThumbnailQueue(preview);
    const answers = Array.from({ length: 200 }, (_, i) => queue.request(`/p/${i}.png`));
    expect(calls.map((c) => c.path)).toEqual(["/p/0.png", "/p/1.png", "/p/2.png"]);

    for (let served = 0; served < 200; served += 1) {
      calls[served].reply.resolve(`data:image/webp;base64,${served}`);
      await settle();
    }
    expect(peak()).toBe(3);
    expect(calls).toHaveLength(200);
    await expect(answers[199]).resolves.toBe("data:image/webp;base64,199");
  });

  it("serves the paths in view first, and the rows scrolled past after them", async () => {
    const { preview, calls } = controlledPreview();
    const queue = createThumbnailQueue(preview, 1);
    // On the way down the list each row came into view, asked, and left again.
    const passed = ["/p/0.png", "/p/1.png", "/p/2.png"].map((path) => {
      queue.shown(path, true);
      const answer = queue.request(path);
      queue.shown(path, false);
      return answer;
    });
    const inView = ["/p/8.png", "/p/9.png"].map((path) => {
      queue.shown(path, true);
      return queue.request(path);
    });
    // Two cells of one path: the path stays in view until both have left.
    queue.shown("/p/9.png", true);
    queue.shown("/p/9.png", false);
    for (let served = 0; served < 5; served += 1) {
      calls[served].reply.resolve(`data:${calls[served].path}`);
      await settle();
    }
    expect(calls.map((c) => c.path)).toEqual(["/p/0.png", "/p/8.png", "/p/9.png", "/p/1.png", "/p/2.png"]);
    await expect(Promise.all([...passed, ...inView])).resolves.toEqual(["/p/0.png", "/p/1.png", "/p/2.png", "/p/8.png", "/p/9.png"].map((p) => `data:${p}`));
  });

  it("asks once for a path requested twice and answers both", async () => {
    const { preview, calls } = controlledPreview();
    const queue = createThumbnailQueue(preview);
    const first = queue.request("/a.png");
    const second = queue.request("/a.png");
    expect(calls).toHaveLength(1);
    calls[0].reply.resolve("data:a");
    await expect(Promise.all([first, second])).resolves.toEqual(["data:a", "data:a"]);
    await expect(queue.request("/a.png")).resolves.toBe("data:a");
    expect(calls).toHaveLength(1);
  });

  it("answers an empty text for a failed or empty preview and asks again next time", async () => {
    const { preview, calls } = controlledPreview();
    const queue = createThumbnailQueue(preview);
    const failed = queue.request("/bad.png");
    calls[0].reply.reject("decode error");
    await expect(failed).resolves.toBe("");
    const empty = queue.request("/bad.png");
    expect(calls).toHaveLength(2);
    calls[1].reply.resolve("");
    await expect(empty).resolves.toBe("");
    expect(queue.cached("/bad.png")).toBeUndefined();
  });

  it("frees the slot of a preview call that throws", async () => {
    let attempts = 0;
    const queue = createThumbnailQueue(() => {
      attempts += 1;
      throw new Error("no shell");
    }, 1);
    await expect(queue.request("/a.png")).resolves.toBe("");
    await expect(queue.request("/b.png")).resolves.toBe("");
    expect(attempts).toBe(2);
  });
});
