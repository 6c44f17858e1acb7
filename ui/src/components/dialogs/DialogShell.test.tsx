import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backdropOf, clickBackdrop, dialog, installDialogChannel, offer, prefsProps, pressEscape } from "../../test/dialogs";
import { withFakeFrames } from "../../test/fakeDom";
import { listEntry } from "../../test/fixtures";
import { AboutDialog } from "./AboutDialog";
import { dialogOpening } from "./DialogShell";
import { NoticeDialog } from "./NoticeDialog";
import { PreferencesDialog } from "./PreferencesDialog";
import { PreviewDialog } from "./PreviewDialog";
import { UpdateDialog } from "./UpdateDialog";

beforeEach(() => {
  installDialogChannel();
});

describe("all dialogs", () => {
  it("one Escape closes every dialog that may be dismissed, but not a forced offer", () => {
    const spies = { about: vi.fn(), prefs: vi.fn(), compare: vi.fn(), later: vi.fn(), forcedLater: vi.fn(), notice: vi.fn() };
    render(
      <>
        <PreviewDialog entry={listEntry("/p/a.png")} onClose={spies.compare} onToast={() => {}} />
        <AboutDialog open version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={spies.about} />
        <UpdateDialog offer={offer} onLater={spies.later} onDownload={() => {}} />
        <UpdateDialog offer={{ ...offer, editionForce: true }} onLater={spies.forcedLater} onDownload={() => {}} />
        <PreferencesDialog {...prefsProps({ onClose: spies.prefs })} />
        <NoticeDialog notice={{ text: "当前已是最新版本", error: false, version: "" }} onClose={spies.notice} />
      </>,
    );
    pressEscape();
    const { forcedLater, ...dismissible } = spies;
    for (const spy of Object.values(dismissible)) expect(spy).toHaveBeenCalledTimes(1);
    expect(forcedLater).not.toHaveBeenCalled();
  });

  it("closes on a click on the backdrop, not on one inside the box or a drag that ends outside it", () => {
    const onClose = vi.fn();
    render(<AboutDialog open version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={onClose} />);
    fireEvent.click(within(dialog("关于 Kelvanto")).getByText("Kelvanto 墨简"));
    fireEvent.mouseDown(dialog("关于 Kelvanto"));
    fireEvent.click(backdropOf("关于 Kelvanto"));
    expect(onClose).not.toHaveBeenCalled();
    clickBackdrop("关于 Kelvanto");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps the keyboard focus inside an open dialog and gives it back to the opener", async () => {
    function Harness() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            打开关于
          </button>
          <button type="button">别处</button>
          <AboutDialog open={open} version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={() => setOpen(false)} />
        </>
      );
    }
    render(<Harness />);
    const opener = screen.getByRole("button", { name: "打开关于" });
    opener.focus();
    await act(() => {
      fireEvent.click(opener);
    });
    const box = dialog("关于 Kelvanto");
    expect(box.contains(document.activeElement)).toBe(true);

    const items = within(box).getAllByRole("button");
    const [first, last] = [items[0], items[items.length - 1]];
    expect(first.getAttribute("title")).toBe("关闭");
    last.focus();
    fireEvent.keyDown(last, { key: "Tab" });
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    // A key that is not Tab is left alone.
    fireEvent.keyDown(last, { key: "ArrowDown" });
    expect(document.activeElement).toBe(last);

    await pressEscape();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("puts the focus on the notice's only button", () => {
    render(<NoticeDialog notice={{ text: "网络超时", error: true, version: "" }} onClose={() => {}} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "知道了" }));
  });
});

describe("opening", () => {
  // Painted without compositing, dimming the window repaints all of it: the box goes first.
  it("dims the window only in the frame after the box's first, and says it is opening until then", async () => {
    await withFakeFrames(async () => {
      render(<AboutDialog open version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={() => {}} />);
      const backdrop = backdropOf("关于 Kelvanto");
      const states = [[backdrop.classList.contains("dimmed"), dialogOpening()]];
      for (let frame = 0; frame < 3; frame++) {
        await act(() => {
          vi.advanceTimersToNextFrame();
        });
        states.push([backdrop.classList.contains("dimmed"), dialogOpening()]);
      }
      expect(states).toEqual([
        [false, true],
        [false, true],
        [true, false],
        [true, false],
      ]);
    });
  });

  // GTK keeps a tooltip up until the pointer moves, and WebKit looks again at what is under the
  // pointer only when it moves or a layer under it scrolls.
  it("scrolls the backdrop by a pixel and back once it covers the window, so that no tooltip stays over it", async () => {
    await withFakeFrames(async () => {
      render(<AboutDialog open version="1.0.6" checking={false} onCheckUpdate={() => {}} onClose={() => {}} />);
      const backdrop = backdropOf("关于 Kelvanto");
      const scrolled: number[][] = [];
      let frame: number[] = [];
      Object.defineProperty(backdrop, "scrollTop", { configurable: true, get: () => 0, set: (value: number) => frame.push(value) });
      for (let i = 0; i < 3; i++) {
        await act(() => {
          vi.advanceTimersToNextFrame();
        });
        scrolled.push(frame);
        frame = [];
      }
      expect(scrolled).toEqual([[], [1, 0], []]);
    });
  });
});
