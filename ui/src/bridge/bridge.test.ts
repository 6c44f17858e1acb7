import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeChannel, deferred } from "../test/fakeChannel";
import { createBridge, type KelvantoBridge } from "./bridge";
import { createWebkitChannel } from "./channel";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup() {
  const channel = new FakeChannel();
  channel.responders = new Proxy({}, { get: () => () => "reply" });
  return { channel, bridge: createBridge(channel) };
}

describe("bridge commands", () => {
  const cases: Array<[string, (b: KelvantoBridge) => Promise<unknown>, string, Record<string, unknown>]> = [
    ["info", (b) => b.info(), "app_info", {}],
    ["getSettings", (b) => b.getSettings(), "settings_get", {}],
    ["saveSettings", (b) => b.saveSettings({ theme: "dark" }), "settings_set", { patch: { theme: "dark" } }],
    ["pickImages", (b) => b.pickImages(), "dialog_pick_images", {}],
    ["pickFolder", (b) => b.pickFolder(), "dialog_pick_folder", {}],
    ["pickOutputDir", (b) => b.pickOutputDir(), "dialog_pick_output", {}],
    ["inspect default", (b) => b.inspect(["/a"]), "files_inspect", { paths: ["/a"], recursive: true }],
    ["inspect flat", (b) => b.inspect(["/a"], false), "files_inspect", { paths: ["/a"], recursive: false }],
    ["preview default", (b) => b.preview("/a.png"), "files_preview", { path: "/a.png", maxSize: 1400 }],
    ["preview sized", (b) => b.preview("/a.png", 128), "files_preview", { path: "/a.png", maxSize: 128 }],
    ["startJob", (b) => b.startJob([], { quality: 1 } as never, "job-1"), "job_start", { files: [], options: { quality: 1 }, jobId: "job-1" }],
    ["cancelJob", (b) => b.cancelJob(), "job_cancel", {}],
    ["showItemInFolder", (b) => b.showItemInFolder("/p"), "shell_show_item", { path: "/p" }],
    ["openPath", (b) => b.openPath("/p"), "shell_open_path", { path: "/p" }],
    ["copyImageToClipboard", (b) => b.copyImageToClipboard("/p"), "clipboard_copy_image", { path: "/p" }],
    ["openExternal", (b) => b.openExternal("https://x.test/"), "shell_open_external", { url: "https://x.test/" }],
    ["checkUpdate", (b) => b.checkUpdate(), "check_update", {}],
    ["openUpdate", (b) => b.openUpdate(), "open_update", {}],
    ["fileExists", (b) => b.fileExists("/p"), "file_exists", { path: "/p" }],
    ["confirm", (b) => b.confirm({ title: "t" }), "dialog_confirm", { payload: { title: "t" } }],
    ["contextMenuStatus", (b) => b.contextMenuStatus(), "context_menu_status", {}],
    ["setContextMenu", (b) => b.setContextMenu(true), "context_menu_set", { enabled: true }],
  ];

  it.each(cases)("%s sends its command with exactly its argument keys", async (_label, run, name, args) => {
    const { channel, bridge } = setup();
    await expect(run(bridge)).resolves.toBe("reply");
    expect(channel.calls).toEqual([{ name, args }]);
  });

  it("passes a command failure through with its text", async () => {
    const { channel, bridge } = setup();
    channel.responders = {};
    await expect(bridge.info()).rejects.toBe("Command app_info not found");
  });

  it("answers pathForFile with an empty text and no command", () => {
    const { channel, bridge } = setup();
    expect(bridge.pathForFile()).toBe("");
    expect(channel.calls).toEqual([]);
  });
});

describe("bridge subscriptions", () => {
  it("hands only the payload to the handler and stops after unsubscribing", async () => {
    const { channel, bridge } = setup();
    const handler = vi.fn();
    const unsubscribe = bridge.onFileDone(handler);
    await settle();
    channel.emit("job:file-done", { jobId: "j", result: { id: "1" } });
    expect(handler).toHaveBeenCalledWith({ jobId: "j", result: { id: "1" } });

    unsubscribe();
    unsubscribe();
    expect(channel.released).toHaveLength(1);
    channel.emit("job:file-done", { jobId: "j" });
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("releases a registration that completes after the unsubscribe, and never calls the handler", async () => {
    const { channel, bridge } = setup();
    channel.autoRegister = false;
    const handler = vi.fn();
    const unsubscribe = bridge.onMenuAbout(handler);
    unsubscribe();
    expect(channel.released).toEqual([]);
    channel.completeRegistrations();
    await settle();
    expect(channel.released).toHaveLength(1);
    channel.emit("menu:about");
    expect(handler).not.toHaveBeenCalled();
  });

  it("ignores a failed registration without a message", async () => {
    const { channel, bridge } = setup();
    channel.autoRegister = false;
    const handler = vi.fn();
    const unsubscribe = bridge.onJobError(handler);
    channel.failRegistrations();
    await settle();
    expect(() => unsubscribe()).not.toThrow();
    expect(channel.released).toEqual([]);
  });

  it.each([
    ["onWaiting", "job:waiting"],
    ["onFileStart", "job:file-start"],
    ["onFinished", "job:finished"],
    ["onCancelled", "job:cancelled"],
    ["onMenuAddFiles", "menu:add-files"],
    ["onMenuAddFolder", "menu:add-folder"],
    ["onMenuCheckUpdate", "menu:check-update"],
    ["onMenuSettings", "menu:settings"],
  ] as const)("%s listens to %s", async (method, event) => {
    const { channel, bridge } = setup();
    const handler = vi.fn();
    bridge[method](handler);
    await settle();
    channel.emit(event, { n: 1 });
    expect(handler).toHaveBeenCalledWith({ n: 1 });
  });
});

describe("onOpenPaths", () => {
  function pendingPaths(reply: Promise<unknown> | unknown) {
    const { channel, bridge } = setup();
    channel.responders = { take_pending_paths: () => reply };
    return { channel, bridge };
  }

  it("pulls the pending paths only once the listener stands", async () => {
    const { channel, bridge } = pendingPaths(["/a.png", "/b.png"]);
    channel.autoRegister = false;
    const handler = vi.fn();
    bridge.onOpenPaths(handler);
    await settle();
    expect(channel.callsOf("take_pending_paths")).toHaveLength(0);
    channel.completeRegistrations();
    await settle();
    expect(channel.calls).toEqual([{ name: "take_pending_paths", args: {} }]);
    expect(handler.mock.calls).toEqual([[["/a.png", "/b.png"]]]);
  });

  it("does not call the handler for an empty pending list, but does for later events", async () => {
    const { channel, bridge } = pendingPaths([]);
    const handler = vi.fn();
    bridge.onOpenPaths(handler);
    await settle();
    expect(handler).not.toHaveBeenCalled();
    channel.emit("app:open-paths", ["/c.png"]);
    expect(handler).toHaveBeenCalledWith(["/c.png"]);
  });

  it("drops the pending paths when unsubscribed while they are on the way", async () => {
    const reply = deferred<string[]>();
    const { channel, bridge } = pendingPaths(reply.promise);
    const handler = vi.fn();
    const unsubscribe = bridge.onOpenPaths(handler);
    await settle();
    expect(channel.callsOf("take_pending_paths")).toHaveLength(1);
    unsubscribe();
    reply.resolve(["/a.png"]);
    await settle();
    expect(handler).not.toHaveBeenCalled();
  });

  it("does not pull when unsubscribed before the registration completed", async () => {
    const { channel, bridge } = pendingPaths(["/a.png"]);
    channel.autoRegister = false;
    const unsubscribe = bridge.onOpenPaths(vi.fn());
    unsubscribe();
    channel.completeRegistrations();
    await settle();
    expect(channel.callsOf("take_pending_paths")).toHaveLength(0);
    expect(channel.released).toHaveLength(1);
  });

  it("ignores a failed pull", async () => {
    const { channel, bridge } = pendingPaths(Promise.reject("boom"));
    const handler = vi.fn();
    bridge.onOpenPaths(handler);
    await settle();
    expect(handler).not.toHaveBeenCalled();
    channel.emit("app:open-paths", ["/x.png"]);
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe("drag and drop", () => {
  it("reports hovering on enter and every move, and its end on leave; a drop goes only to the drop handler", async () => {
    const { channel, bridge } = setup();
    const hover = vi.fn();
    const drop = vi.fn();
    bridge.onDragHover(hover);
    bridge.onDropPaths(drop);
    await settle();

    channel.emit("drag:enter", { paths: ["/a.png"], x: 1, y: 2 });
    channel.emit("drag:over", { x: 3, y: 4 });
    channel.emit("drag:over", { x: 5, y: 6 });
    channel.emit("drag:leave");
    expect(hover.mock.calls).toEqual([[true], [true], [true], [false]]);
    expect(drop).not.toHaveBeenCalled();

    hover.mockClear();
    channel.emit("drag:drop", { paths: ["/a.png", "/dir"], x: 1, y: 1 });
    expect(drop).toHaveBeenCalledWith(["/a.png", "/dir"]);
    expect(hover).not.toHaveBeenCalled();
  });

  it("releases all four listeners on unsubscribe", async () => {
    const { channel, bridge } = setup();
    const unsubscribe = bridge.onDropPaths(vi.fn());
    await settle();
    expect(channel.listenerCount()).toBe(4);
    unsubscribe();
    expect(channel.listenerCount()).toBe(0);
    expect(channel.released).toHaveLength(4);
  });
});

describe("outside the shell", () => {
  it("fails every command at once and keeps every subscription silent", async () => {
    const { channel, bridge } = setup();
    channel.shell = false;
    await expect(bridge.info()).rejects.toBeDefined();
    const handler = vi.fn();
    const unsubscribe = bridge.onFileDone(handler);
    expect(() => unsubscribe()).not.toThrow();
    bridge.onOpenPaths(handler);
    await settle();
    expect(channel.calls).toEqual([]);
    expect(channel.listenerCount()).toBe(0);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("the WebKit channel", () => {
  afterEach(() => {
    delete window.webkit;
  });

  it("rejects commands when the page has no shell handler", async () => {
    const bridge = createBridge(createWebkitChannel());
    await expect(bridge.info()).rejects.toBeTypeOf("string");
  });

  it("posts the command with its arguments, parses the reply's JSON text and passes errors as text", async () => {
    const postMessage = vi.fn((message: { cmd: string }) =>
      message.cmd === "file_exists" ? Promise.resolve("true") : Promise.reject(new Error("invalid args `path` for command `shell_open_path`")),
    );
    window.webkit = { messageHandlers: { kelvanto: { postMessage } } };
    const bridge = createBridge(createWebkitChannel());
    await expect(bridge.fileExists("/a")).resolves.toBe(true);
    expect(postMessage).toHaveBeenCalledWith({ cmd: "file_exists", args: { path: "/a" } });
    await expect(bridge.openPath("/a")).rejects.toBe("invalid args `path` for command `shell_open_path`");
  });

  it("delivers events emitted by the shell to the subscribed handlers", async () => {
    window.webkit = { messageHandlers: { kelvanto: { postMessage: () => Promise.resolve("[]") } } };
    const bridge = createBridge(createWebkitChannel());
    const done = vi.fn();
    const drop = vi.fn();
    const unsubscribe = bridge.onFileDone(done);
    bridge.onDropPaths(drop);
    await settle();
    window.__kelvantoEmit!("job:file-done", { jobId: "a" });
    window.__kelvantoEmit!("drag:drop", { paths: ["/x.png"], x: 0, y: 0 });
    expect(done).toHaveBeenCalledWith({ jobId: "a" });
    expect(drop).toHaveBeenCalledWith(["/x.png"]);
    unsubscribe();
    window.__kelvantoEmit!("job:file-done", { jobId: "b" });
    expect(done).toHaveBeenCalledTimes(1);
  });
});
