import { fireEvent, render, within } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { dialog, installDialogChannel } from "../../test/dialogs";
import { NoticeDialog } from "./NoticeDialog";

beforeEach(() => {
  installDialogChannel();
});

describe("update offer and notice", () => {
  it.each([
    [{ text: "网络超时", error: true, version: "1.0.6" }, "检查更新失败", "网络超时"],
    [{ text: "当前已是最新版本", error: false, version: "" }, "当前已是最新版本", "当前版本 1.0.0"],
  ])("words the notice %o", (notice, title, line) => {
    const onClose = vi.fn();
    render(<NoticeDialog notice={notice} onClose={onClose} />);
    const box = dialog(title);
    expect(box.querySelector("h2")?.textContent).toBe(title);
    expect(box.querySelector("p")?.textContent).toBe(line);
    fireEvent.click(within(box).getByRole("button", { name: "知道了" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
