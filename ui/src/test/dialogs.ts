import { act, fireEvent, screen } from "@testing-library/preact";
import { vi } from "vitest";
import type { PreferencesDialogProps } from "../components/dialogs/PreferencesDialog";
import { defaultPreferences } from "../lib/helpers";
import type { UpdateInfo } from "../types";
import { FakeChannel, installBridge } from "./fakeChannel";
import { contextMenuStatus as menuStatus } from "./fixtures";

/** A bridge that answers what the dialogs ask. */
export function installDialogChannel(): FakeChannel {
  const channel = new FakeChannel();
  channel.responders = {
    files_preview: (args) => `data:image/webp;base64,${String(args.path)}`,
    shell_show_item: () => true,
    shell_open_external: () => true,
    clipboard_copy_image: () => true,
    context_menu_status: () => menuStatus(),
  };
  installBridge(channel);
  return channel;
}

export async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

export const offer: UpdateInfo = {
  ok: true,
  hasUpdate: true,
  message: "",
  editionName: "1.1.0",
  editionNumber: 110,
  describe: "修复若干问题",
  editionForce: false,
  currentNumber: 106,
  versionName: "1.0.6",
};

export const pressEscape = () =>
  act(() => {
    fireEvent.keyDown(window, { key: "Escape" });
  });

export const dialog = (name: string) => screen.getByRole("dialog", { name });
export const backdropOf = (name: string) => dialog(name).parentElement!;

export function clickBackdrop(name: string) {
  const backdrop = backdropOf(name);
  fireEvent.mouseDown(backdrop);
  fireEvent.click(backdrop);
}

export function prefsProps(extra: Partial<PreferencesDialogProps> = {}): PreferencesDialogProps {
  return {
    open: true,
    theme: "light",
    palette: "pink",
    preferences: { ...defaultPreferences },
    concurrency: 0,
    onClose: vi.fn(),
    onTheme: vi.fn(),
    onPalette: vi.fn(),
    onPreferences: vi.fn(),
    onConcurrency: vi.fn(),
    onContextMenu: vi.fn(async (enabled: boolean) => menuStatus({ installed: enabled })),
    ...extra,
  };
}
