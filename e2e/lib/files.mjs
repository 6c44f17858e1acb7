// Reading result files without the program: the format by its signature, whether the file is
// whole (every chunk or box present up to the end), and the picture's size from its header.
import { readdirSync, statSync } from "node:fs";
import { inflateSync } from "node:zlib";
import { join } from "node:path";
import { crc32 } from "./images.mjs";

export function sniff(bytes) {
  const ascii = (from, to) => bytes.subarray(from, to).toString("latin1");
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return "jpeg";
  if (bytes.length >= 8 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return "png";
  if (bytes.length >= 12 && ascii(0, 4) === "RIFF" && ascii(8, 12) === "WEBP") return "webp";
  if (bytes.length >= 12 && ascii(4, 8) === "ftyp" && ["avif", "avis"].includes(ascii(8, 12))) return "avif";
  if (bytes.length >= 4 && (ascii(0, 4) === "II*\0" || ascii(0, 4) === "MM\0*")) return "tiff";
  return "unknown";
}

function pngInfo(bytes) {
  let at = 8;
  let size = null;
  while (at + 12 <= bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString("latin1");
    if (at + 12 + length > bytes.length) return { complete: false, reason: `chunk ${type} runs past the end`, ...size };
    const stored = bytes.readUInt32BE(at + 8 + length);
    if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== stored) return { complete: false, reason: `chunk ${type} has a bad CRC`, ...size };
    if (type === "IHDR") size = { width: bytes.readUInt32BE(at + 8), height: bytes.readUInt32BE(at + 12) };
    at += 12 + length;
    if (type === "IEND") return { complete: at === bytes.length, reason: at === bytes.length ? "" : "bytes after IEND", ...size };
  }
  return { complete: false, reason: "no IEND chunk", ...size };
}

function jpegInfo(bytes) {
  let size = null;
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return { complete: false, reason: `no marker at ${at}`, ...size };
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    const length = bytes.readUInt16BE(at + 2);
    if ((marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) && at + 9 <= bytes.length) {
      size = { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    if (marker === 0xda) break; // entropy-coded data follows
    at += 2 + length;
  }
  const ends = bytes.length >= 2 && bytes[bytes.length - 2] === 0xff && bytes[bytes.length - 1] === 0xd9;
  return { complete: ends && size !== null, reason: ends ? "" : "no end-of-image marker", ...size };
}

function webpInfo(bytes) {
  const declared = bytes.readUInt32LE(4) + 8;
  const complete = declared === bytes.length;
  const reason = complete ? "" : `RIFF says ${declared} bytes, file has ${bytes.length}`;
  const kind = bytes.subarray(12, 16).toString("latin1");
  let size = null;
  if (kind === "VP8 " && bytes.length >= 30) {
    size = { width: bytes.readUInt16LE(26) & 0x3fff, height: bytes.readUInt16LE(28) & 0x3fff };
  } else if (kind === "VP8L" && bytes.length >= 25) {
    const bits = bytes.readUInt32LE(21);
    size = { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  } else if (kind === "VP8X" && bytes.length >= 30) {
    size = { width: bytes.readUIntLE(24, 3) + 1, height: bytes.readUIntLE(27, 3) + 1 };
  }
  return { complete, reason, ...size };
}

function avifInfo(bytes) {
  // Top-level boxes must tile the file exactly and hold the metadata and the coded picture.
  const seen = [];
  let at = 0;
  while (at + 8 <= bytes.length) {
    let length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString("latin1");
    if (length === 1) length = Number(bytes.readBigUInt64BE(at + 8));
    if (length === 0) length = bytes.length - at;
    if (length < 8 || at + length > bytes.length) return { complete: false, reason: `box ${type} runs past the end` };
    seen.push(type);
    at += length;
  }
  const ispe = bytes.indexOf("ispe", 0, "latin1");
  const size = ispe >= 4 && ispe + 16 <= bytes.length ? { width: bytes.readUInt32BE(ispe + 8), height: bytes.readUInt32BE(ispe + 12) } : null;
  if (at !== bytes.length) return { complete: false, reason: "trailing bytes", ...size };
  const whole = seen.includes("meta") && seen.includes("mdat");
  return { complete: whole, reason: whole ? "" : `boxes ${seen.join(",")}`, ...size };
}

/** { format, complete, reason, width, height } for a result file's bytes. */
export function inspectImage(bytes) {
  const format = sniff(bytes);
  const readers = { png: pngInfo, jpeg: jpegInfo, webp: webpInfo, avif: avifInfo };
  const reader = readers[format];
  if (!reader) return { format, complete: false, reason: "unrecognised signature" };
  return { format, ...reader(bytes) };
}

/** Every file under `dir`, as absolute paths (none when `dir` does not exist). */
export function listFiles(dir) {
  const out = [];
  let names;
  try {
    names = readdirSync(dir);
  } catch {
    return out;
  }
  for (const name of names) {
    const path = join(dir, name);
    const info = statSync(path, { throwIfNoEntry: false });
    if (!info) continue;
    if (info.isDirectory()) out.push(...listFiles(path));
    else out.push(path);
  }
  return out;
}

export const MIME = { jpeg: "image/jpeg", png: "image/png", webp: "image/webp", avif: "image/avif" };

/**
 * The pixels of an 8-bit RGB or RGBA PNG without interlacing (what the driver's screenshots
 * are): { width, height, channels, pixels }.
 */
export function decodePng(bytes) {
  const info = pngInfo(bytes);
  if (!info.complete) throw new Error(`not a whole PNG: ${info.reason}`);
  const ihdr = 16;
  const depth = bytes[ihdr + 8];
  const colour = bytes[ihdr + 9];
  const interlace = bytes[ihdr + 12];
  const channels = { 2: 3, 6: 4 }[colour];
  if (depth !== 8 || !channels || interlace !== 0) throw new Error(`unsupported PNG: depth ${depth}, colour type ${colour}, interlace ${interlace}`);
  const parts = [];
  for (let at = 8; at + 12 <= bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    if (bytes.subarray(at + 4, at + 8).toString("latin1") === "IDAT") parts.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(parts));
  const { width, height } = info;
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : null;
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[x - channels] : 0;
      const b = up ? up[x] : 0;
      const c = up && x >= channels ? up[x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`bad PNG filter ${filter} on row ${y}`);
      out[x] = value & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

/** Mean brightness (0 to 255) of the decoded picture. */
export function meanBrightness({ width, height, channels, pixels }) {
  let sum = 0;
  for (let i = 0; i < width * height; i++) {
    const at = i * channels;
    sum += 0.2126 * pixels[at] + 0.7152 * pixels[at + 1] + 0.0722 * pixels[at + 2];
  }
  return sum / (width * height);
}
