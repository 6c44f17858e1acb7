import { fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { backdropOf, clickBackdrop, dialog, installDialogChannel, offer, pressEscape } from "../../test/dialogs";
import { UpdateDialog } from "./UpdateDialog";

beforeEach(() => {
  installDialogChannel();
});

describe("update offer and notice", () => {
  it.each([
    [{ describe: "  \n " }, "发现新版本 1.1.0", "有可用的新版本，下载后安装即可。"],
    [{ editionName: "", describe: "  第一行\n第二行 " }, "发现新版本 110", "第一行\n第二行"],
    [{ editionName: "", editionNumber: 0, versionName: "" }, "发现新版本", "修复若干问题"],
  ])("words the offer %o", (extra, title, notes) => {
    render(<UpdateDialog offer={{ ...offer, ...extra }} onLater={() => {}} onDownload={() => {}} />);
    expect(dialog("发现新版本").querySelector("h2")?.textContent?.trim()).toBe(title);
    expect(dialog("发现新版本").querySelector(".release-notes")?.textContent).toBe(notes);
  });

  it("lets a normal offer be put off", () => {
    const onLater = vi.fn();
    render(<UpdateDialog offer={{ ...offer, versionName: "" }} onLater={onLater} onDownload={() => {}} />);
    expect(screen.getByText("当前版本 1.0.0")).toBeTruthy();
    // The cross at the top and the button at the bottom.
    const later = screen.getAllByRole("button", { name: "稍后" });
    expect(later.map((b) => b.getAttribute("title"))).toEqual(["稍后", null]);
    for (const button of later) fireEvent.click(button);
    clickBackdrop("发现新版本");
    expect(onLater).toHaveBeenCalledTimes(3);
  });

  it("cannot leave a forced offer", async () => {
    const onLater = vi.fn();
    const onDownload = vi.fn();
    render(<UpdateDialog offer={{ ...offer, editionForce: true }} onLater={onLater} onDownload={onDownload} />);
    expect(screen.queryByRole("button", { name: "稍后" })).toBeNull();
    expect(screen.getByText("此版本需要更新后继续使用")).toBeTruthy();
    await pressEscape();
    clickBackdrop("发现新版本");
    // Pressing the backdrop keeps the focus in the dialog.
    expect(fireEvent.mouseDown(backdropOf("发现新版本"))).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "立即下载" }));
    expect(onLater).not.toHaveBeenCalled();
    expect(onDownload).toHaveBeenCalledTimes(1);
  });
});
