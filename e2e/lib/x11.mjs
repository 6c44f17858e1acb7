// What the X server knows of the program's windows, read with xwininfo and xprop (x11-utils):
// what GTK tells the desktop, which the page cannot see.
import { execFileSync } from "node:child_process";

/** The top-level windows: [{ id, name, instance, className }]. */
export function topLevelWindows() {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  const windows = [];
  for (const match of tree.matchAll(/^\s+(0x[0-9a-f]+) "(.*)": \("([^"]*)" "([^"]*)"\)/gm)) {
    windows.push({ id: match[1], name: match[2], instance: match[3], className: match[4] });
  }
  return windows;
}

/** The window of the program (by its class) whose title is `name`, or undefined. */
export function programWindow(name) {
  return topLevelWindows().find((w) => w.instance === "kelvanto" && w.name === name);
}

/** What xprop prints for one property after its name and type, or null when the window lacks it. */
export function property(id, name) {
  const text = execFileSync("xprop", ["-id", id, name], { encoding: "utf8" });
  if (/^\S+:\s+not found\./.test(text)) return null;
  return text.replace(/^\S+?(\([^)]*\))?(:| =)\s*/, "").trim();
}
