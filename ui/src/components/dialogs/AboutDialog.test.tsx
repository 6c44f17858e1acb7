import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import allowedHostsHeader from "../../../../src/app/allowed_hosts.hpp?raw";
import embeddedAvatar from "../../assets/avatar.png";
import { AUTHOR_HOME_URL, AVATAR_URL, aboutLinks } from "../../lib/links";
import { dialog, flush, installDialogChannel } from "../../test/dialogs";
import type { FakeChannel } from "../../test/fakeChannel";
import { AboutDialog } from "./AboutDialog";

let channel: FakeChannel;

beforeEach(() => {
  channel = installDialogChannel();
});

describe("about box", () => {
  const renderAbout = (checking = false) => {
    const onCheckUpdate = vi.fn();
    render(<AboutDialog open version="1.0.6" checking={checking} onCheckUpdate={onCheckUpdate} onClose={() => {}} />);
    return onCheckUpdate;
  };

  it("falls back to the embedded avatar once, and only once", () => {
    renderAbout();
    const avatar = dialog("关于 Kelvanto").querySelector("img.avatar") as HTMLImageElement;
    expect(avatar.getAttribute("src")).toBe(AVATAR_URL);
    fireEvent.error(avatar);
    expect(avatar.getAttribute("src")).toBe(embeddedAvatar);
    expect(avatar.hasAttribute("data-fallback")).toBe(true);
    fireEvent.error(avatar);
    expect(avatar.getAttribute("src")).toBe(embeddedAvatar);
  });

  it("opens each link through the shell and shows it without scheme and trailing slash", async () => {
    renderAbout();
    const rows = Array.from(dialog("关于 Kelvanto").querySelectorAll<HTMLButtonElement>(".about-link"));
    expect(rows.map((row) => row.querySelector(".about-link-label")?.textContent)).toEqual(["赞助支持", "个人博客", "工作室", "产品官网"]);
    for (const row of rows) fireEvent.click(row);
    fireEvent.click(screen.getByRole("button", { name: "主页" }));
    await flush();
    expect(channel.callsOf("shell_open_external").map((c) => c.args.url)).toEqual([...aboutLinks.map((l) => l.url), AUTHOR_HOME_URL]);
    expect(rows[0].querySelector(".about-link-url")?.textContent).toBe("app.marlowtek.cn/sponsor");
    expect(rows[0].getAttribute("title")).toBe("https://app.marlowtek.cn/sponsor/");
    expect(aboutLinks[1].url).toBe(AUTHOR_HOME_URL);
  });

  it("links only to hosts the shell agrees to open", () => {
    // The default list is a run of adjacent string literals, continued over lines.
    const definition = /#define KEL_ALLOWED_HOSTS((?:[^\n]*\\\n)*[^\n]*)/.exec(allowedHostsHeader)?.[1] ?? "";
    const list = [...definition.matchAll(/"([^"]*)"/g)].map((m) => m[1]).join("").split(",");
    expect(list).toContain("www.qorin.dev");
    expect(list.length).toBe(7);
    for (const url of [...aboutLinks.map((l) => l.url), AUTHOR_HOME_URL]) expect(list, url).toContain(new URL(url).hostname);
  });

  it("checks for updates, and not a second time while checking", () => {
    const onCheckUpdate = renderAbout();
    fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
    expect(onCheckUpdate).toHaveBeenCalledTimes(1);
    cleanup();
    renderAbout(true);
    expect((screen.getByRole("button", { name: "正在检查…" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
