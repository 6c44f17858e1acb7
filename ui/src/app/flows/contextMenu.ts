import { kelvanto } from "../../bridge/bridge";
import type { ContextMenuStatus, Preferences } from "../../types";
import type { ShowToast } from "./toast";

/**
 * The switch for the file manager's menu entry: the stored preference follows
 * at once and then takes the system's answer.
 */
export function contextMenuFlow(updatePreferences: (patch: Partial<Preferences>) => void, showToast: ShowToast) {
  return async (enabled: boolean): Promise<ContextMenuStatus | undefined> => {
    updatePreferences({ contextMenu: enabled });
    let reply: ContextMenuStatus;
    try {
      reply = await kelvanto().setContextMenu(enabled);
    } catch {
      updatePreferences({ contextMenu: !enabled });
      showToast("无法修改右键菜单", "error");
      return undefined;
    }
    updatePreferences({ contextMenu: reply.installed });
    if (reply.ok) showToast(reply.message || (reply.installed ? "已添加系统右键菜单" : "已移除系统右键菜单"));
    else showToast(reply.message || "无法修改右键菜单", "error");
    return reply;
  };
}
