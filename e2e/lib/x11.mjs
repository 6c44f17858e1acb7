// What the X server knows of the program's windows, read with xwininfo and xprop (x11-utils):
// what GTK tells the desktop, which the page cannot see.
import { execFileSync, spawn } from "node:child_process";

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
  const text = execFileSync("xprop", ["-id", id, name], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  if (/^\S+:\s+not found\./.test(text)) return null;
  return text.replace(/^\S+?(\([^)]*\))?(:| =)\s*/, "").trim();
}

/** The window's size: { width, height }. */
export function windowSize(id) {
  const text = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
  const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(text)?.[1]);
  return { width: field("Width"), height: field("Height") };
}

/** The window's pixels as the X server holds them, read with xwd (x11-apps): { width, height, rgb }. */
export function windowPixels(id) {
  const dump = execFileSync("xwd", ["-id", id, "-silent"], { maxBuffer: 256 << 20 });
  const field = (index) => dump.readUInt32BE(index * 4);
  const [headerSize, , format, , width, height] = [0, 1, 2, 3, 4, 5].map(field);
  const byteOrder = field(7);
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  if (format !== 2 || bitsPerPixel !== 32) throw new Error(`xwd: unsupported picture (format ${format}, ${bitsPerPixel} bits a pixel)`);
  const start = headerSize + colours * 12;
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * 4;
      const pixel = byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at);
      masks.forEach((mask, channel) => {
        rgb[(y * width + x) * 3 + channel] = ((pixel & mask) >>> shift(mask)) & 0xff;
      });
    }
  }
  return { width, height, rgb };
}

/** The relative luminance of an sRGB colour [r, g, b] (0 to 255 each). */
export function luminance([r, g, b]) {
  const linear = (c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** The contrast ratio of two colours, 1 to 21. */
export function contrast(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const hex = (colour) => `#${colour.map((c) => c.toString(16).padStart(2, "0")).join("").toUpperCase()}`;

/**
 * Text drawn on a plain band of a picture (the rows top to bottom - 1): the band's background is
 * its most common colour, the text's colour the one that stands out most from it (the inside of
 * the strokes; their antialiased edges lie between the two). { background, text, ratio }.
 */
export function textContrast({ width, rgb }, top, bottom) {
  const counts = new Map();
  for (let i = top * width; i < bottom * width; i++) {
    const key = rgb.readUIntBE(i * 3, 3);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const [backgroundKey] = [...counts.entries()].reduce((best, entry) => (entry[1] > best[1] ? entry : best));
  const background = [(backgroundKey >> 16) & 0xff, (backgroundKey >> 8) & 0xff, backgroundKey & 0xff];
  let text = background;
  let ratio = 1;
  for (const key of counts.keys()) {
    const colour = [(key >> 16) & 0xff, (key >> 8) & 0xff, key & 0xff];
    const r = contrast(colour, background);
    if (r > ratio) [text, ratio] = [colour, r];
  }
  return { background: hex(background), text: hex(text), ratio };
}

/**
 * Presses keys on the window as a keyboard would (XTEST, through xdotool), after giving it the
 * focus: each key as xdotool names it, e.g. "ctrl+equal" or "ctrl+KP_Add".
 */
export function pressKeys(id, ...keys) {
  execFileSync("xdotool", ["windowfocus", "--sync", String(Number(id)), "key", "--clearmodifiers", ...keys]);
}

/**
 * Moves the pointer as a mouse would (XTEST, through xdotool) to [x, y] from the window's top
 * left, so that GTK sees the motion (its tooltips follow only such motion).
 */
export function movePointer(id, x, y) {
  execFileSync("xdotool", ["mousemove", "--sync", "--window", String(Number(id)), String(Math.round(x)), String(Math.round(y))]);
}

/** The tooltips on the screen: [{ id, x, y, width, height }]. */
export function shownTooltips() {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  const tips = [];
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
    try {
      // A tooltip can go between the listing and the look at it.
      if (!/_NET_WM_WINDOW_TYPE_TOOLTIP/.test(property(id, "_NET_WM_WINDOW_TYPE") ?? "")) continue;
      const info = execFileSync("xwininfo", ["-id", id], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
      if (!/Map State:\s+IsViewable/.test(info)) continue;
      const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)?.[1]);
      tips.push({ id, x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") });
    } catch {
      continue;
    }
  }
  return tips;
}

/**
 * Watches pixels of the window (`points`, [x, y] from its top left) as the X server holds them,
 * which is what the screen shows, with `tool` (e2e/tools/pixel_watch.c). stop() ends the watch
 * and resolves to every change seen: [{ time, since, colours }], each on the screen after `since`
 * and by `time`, both on performance.timeOrigin + performance.now() as this process reads it;
 * `colours` one RRGGBB number a point.
 */
export function watchPixels(tool, id, points) {
  const child = spawn(tool, [id, ...points.flat().map((value) => String(Math.round(value)))], { stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => (output += chunk));
  const ended = new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("close", (code) => (code === 0 ? resolve() : reject(new Error(`pixel_watch ended with ${code}`))));
  });
  return {
    async stop() {
      child.stdin.end();
      await ended;
      // The tool's clock is the wall clock; the page's and the tests' is this one.
      const wallAhead = Date.now() - (performance.timeOrigin + performance.now());
      return output
        .trim()
        .split("\n")
        .filter(Boolean)
        .map((line) => {
          const [time, since, ...colours] = line.split(" ");
          return { time: Number(time) - wallAhead, since: Number(since) - wallAhead, colours: colours.map((colour) => parseInt(colour, 16)) };
        });
    },
  };
}

/**
 * The change at which each watched point first showed the colour it ended with (undefined for a
 * point that ended as it began): when a change there was complete on the screen.
 */
export function settlingChanges(changes) {
  if (changes.length === 0) return [];
  const first = changes[0].colours;
  const last = changes[changes.length - 1].colours;
  return last.map((colour, point) => (colour === first[point] ? undefined : changes.find((change) => change.colours[point] === colour)));
}

/** The time of each point's settling change (see settlingChanges). */
export function settledAt(changes) {
  return settlingChanges(changes).map((change) => change?.time);
}
