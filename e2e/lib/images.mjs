// Writes the test pictures: photo-like PNG and BMP files made from gradients, waves and a little
// noise, so that lossy formats have something to save on. No network, no image library.
import * as zlib from "node:zlib";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { inspectImage } from "./files.mjs";

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  if (typeof zlib.crc32 === "function") return zlib.crc32(bytes);
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** Deterministic noise in [0, 1). */
function randomSource(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
}

/** RGB pixels, row after row. `grain` is the noise amplitude in levels. */
export function photoPixels(width, height, seed, grain = 8) {
  const random = randomSource(seed * 7919 + 17);
  const pixels = Buffer.alloc(width * height * 3);
  const hue = (((seed * 53) % 360) * Math.PI) / 180;
  const phase = seed * 0.7;
  const third = hue + (4 * Math.PI) / 3;
  // Everything but the noise splits into a column part and a row part.
  const column = (f) => Float64Array.from({ length: width }, (_, x) => f(x / width));
  const row = (f) => Float64Array.from({ length: height }, (_, y) => f(y / height));
  const waveX = column((u) => Math.sin(u * 9 + phase) * 40);
  const waveY = row((v) => Math.cos(v * 7 - phase));
  const red = column((u) => 120 + 100 * Math.cos(hue + u * 2));
  const green = row((v) => 120 + 100 * Math.cos(hue + (2 * Math.PI) / 3 + v * 2));
  const blueCos = column((u) => Math.cos(third + u));
  const blueSin = column((u) => Math.sin(third + u));
  const cosV = row((v) => Math.cos(v));
  const sinV = row((v) => Math.sin(v));
  const discX = column((u) => (u - 0.6) ** 2);
  const discY = row((v) => (v - 0.4) ** 2);
  // Fine texture, like foliage or fabric: what keeps a lossy encoder from flattening it all.
  const fineX = Float64Array.from({ length: width }, (_, x) => Math.sin(x * 0.37 + seed));
  const fineY = Float64Array.from({ length: height }, (_, y) => Math.sin(y * 0.29 - seed));
  const midX = Float64Array.from({ length: width }, (_, x) => Math.cos(x * 0.061));
  const midY = Float64Array.from({ length: height }, (_, y) => Math.sin(y * 0.047 + seed));
  let at = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const wave = waveX[x] * waveY[y];
      const disc = discX[x] + discY[y] < 0.0484 ? 50 : 0;
      const noise = (random() - 0.5) * 2 * grain + fineX[x] * fineY[y] * 14 + midX[x] * midY[y] * 22;
      const blue = 120 + 100 * (blueCos[x] * cosV[y] - blueSin[x] * sinV[y]) + disc;
      pixels[at++] = clamp(red[x] + wave + noise);
      pixels[at++] = clamp(green[y] - wave / 2 + noise);
      pixels[at++] = clamp(blue + noise);
    }
  }
  return pixels;
}

function clamp(value) {
  return value <= 0 ? 0 : value >= 255 ? 255 : Math.round(value);
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(width, height, rgb, level = 6) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  const stride = width * 3;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0; // filter: none
    rgb.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw, { level })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

export function encodeBmp(width, height, rgb) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const size = 54 + stride * height;
  const out = Buffer.alloc(size);
  out.write("BM", 0, "ascii");
  out.writeUInt32LE(size, 2);
  out.writeUInt32LE(54, 10);
  out.writeUInt32LE(40, 14);
  out.writeInt32LE(width, 18);
  out.writeInt32LE(height, 22); // bottom-up
  out.writeUInt16LE(1, 26);
  out.writeUInt16LE(24, 28);
  out.writeUInt32LE(stride * height, 34);
  for (let y = 0; y < height; y++) {
    const row = 54 + (height - 1 - y) * stride;
    for (let x = 0; x < width; x++) {
      const from = (y * width + x) * 3;
      out[row + x * 3] = rgb[from + 2];
      out[row + x * 3 + 1] = rgb[from + 1];
      out[row + x * 3 + 2] = rgb[from];
    }
  }
  return out;
}

/**
 * The three sets the tests use, written under `root`:
 * - `photos/`: what the first start gets (a folder: PNGs, one in a subfolder, a BMP, and a text
 *   file that is not a picture); with `photosFrom`, up to seven real photographs (JPEG or PNG)
 *   from that folder instead, for a screenshot that shows real pictures;
 * - `more/`: what the second start hands over, file by file;
 * - `large/`: big noisy pictures, so that a job is still running when it is cancelled;
 * - `layout/`: what stretches the window's layout: a portrait picture, a 4000 x 3000 one whose
 *   size and resized size make the longest dimensions text, and a file that cannot be read.
 * Returns the manifest (also written to root/manifest.json).
 */
export function writeTestImages(root, { largeCount = 6, largeWidth = 2400, largeHeight = 1600, photosFrom = "" } = {}) {
  root = resolve(root);
  const manifest = { root, photos: [], more: [], large: [], layout: [] };
  const put = (set, relative, width, height, bytes) => {
    const path = join(root, relative);
    mkdirSync(join(path, ".."), { recursive: true });
    writeFileSync(path, bytes);
    manifest[set].push({ path, name: relative.split("/").pop(), width, height, size: bytes.length });
  };

  const sizes = [
    [640, 480],
    [800, 600],
    [480, 640],
    [1024, 683],
    [720, 720],
  ];
  if (photosFrom) {
    const names = readdirSync(photosFrom)
      .filter((name) => /\.(jpe?g|png)$/i.test(name))
      .sort()
      .slice(0, 7);
    if (names.length === 0) throw new Error(`no JPEG or PNG photographs in ${photosFrom}`);
    names.forEach((name, i) => {
      const bytes = readFileSync(join(photosFrom, name));
      const { width, height } = inspectImage(bytes);
      // The last one goes into a subfolder under a Chinese name, as in the generated set.
      put("photos", i === names.length - 1 ? `photos/trip/景色-${name}` : `photos/${name}`, width, height, bytes);
    });
  } else {
    sizes.forEach(([w, h], i) => put("photos", `photos/photo-${i + 1}.png`, w, h, encodePng(w, h, photoPixels(w, h, i + 1))));
    put("photos", "photos/trip/景色-6.png", 900, 600, encodePng(900, 600, photoPixels(900, 600, 6)));
    put("photos", "photos/scan-7.bmp", 500, 400, encodeBmp(500, 400, photoPixels(500, 400, 7)));
  }
  mkdirSync(join(root, "photos"), { recursive: true });
  writeFileSync(join(root, "photos", "notes.txt"), "not a picture\n");

  for (let i = 0; i < 3; i++) put("more", `more/extra-${i + 1}.png`, 600, 400, encodePng(600, 400, photoPixels(600, 400, 20 + i)));

  for (let i = 0; i < largeCount; i++) {
    put("large", `large/big-${String(i + 1).padStart(2, "0")}.png`, largeWidth, largeHeight,
      encodePng(largeWidth, largeHeight, photoPixels(largeWidth, largeHeight, 40 + i, 24), 0));
  }

  put("layout", "layout/portrait-900x1200.png", 900, 1200, encodePng(900, 1200, photoPixels(900, 1200, 60)));
  put("layout", "layout/wide-4000x3000.png", 4000, 3000, encodePng(4000, 3000, photoPixels(4000, 3000, 61, 4), 1));
  put("layout", "layout/broken.png", 0, 0, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.from("not really a picture")]));

  manifest.photosDir = join(root, "photos");
  manifest.moreDir = join(root, "more");
  manifest.largeDir = join(root, "large");
  manifest.layoutDir = join(root, "layout");
  writeFileSync(join(root, "manifest.json"), JSON.stringify(manifest, null, 2));
  return manifest;
}

// node e2e/lib/images.mjs <folder> [large-count]; KEL_E2E_PHOTOS names a folder of photographs
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [root, largeCount] = process.argv.slice(2);
  if (!root) {
    console.error("usage: images.mjs <folder> [large-count]");
    process.exit(2);
  }
  const manifest = writeTestImages(root, {
    ...(largeCount ? { largeCount: Number(largeCount) } : {}),
    photosFrom: process.env.KEL_E2E_PHOTOS || "",
  });
  const count = manifest.photos.length + manifest.more.length + manifest.large.length + manifest.layout.length;
  console.log(`wrote ${count} test images to ${root}`);
}
