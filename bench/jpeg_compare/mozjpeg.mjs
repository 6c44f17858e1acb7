// Benchmark only: encodes every WORK_DIR/NAME.rgba with mozjpeg (WebAssembly build, its default
// maximum-compression settings) into WORK_DIR/moz/, 4:2:0 and 4:4:4 at a few qualities. The
// wrapper's automatic subsampling (4:2:2 from quality 80) is off so that each set compares with
// the same sampling on our side.
import { readFileSync, readdirSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { createRequire } from 'node:module';
import encode, { init } from '@jsquash/jpeg/encode.js';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node mozjpeg.mjs WORK_DIR');
  process.exit(2);
}
const require = createRequire(import.meta.url);
const wasmPath = join(dirname(require.resolve('@jsquash/jpeg/encode.js')), 'codec/enc/mozjpeg_enc.wasm');
await init(await WebAssembly.compile(readFileSync(wasmPath)));

const sets = [
  { tag: 'moz420', qualities: [40, 50, 60, 70, 75, 80, 85], options: { auto_subsample: false, chroma_subsample: 2 } },
  { tag: 'moz444', qualities: [92, 95, 98], options: { auto_subsample: false, chroma_subsample: 1 } },
];

mkdirSync(join(dir, 'moz'), { recursive: true });
for (const file of readdirSync(dir).filter((f) => f.endsWith('.rgba')).sort()) {
  const raw = readFileSync(join(dir, file));
  if (raw.subarray(0, 8).toString('latin1') !== 'KELRGBA1') continue;
  const width = raw.readUInt32LE(8);
  const height = raw.readUInt32LE(12);
  const pixels = new Uint8ClampedArray(raw.buffer, raw.byteOffset + 16, width * height * 4);
  const name = file.slice(0, -'.rgba'.length);
  for (const set of sets) {
    for (const quality of set.qualities) {
      const started = performance.now();
      const jpeg = await encode({ data: pixels, width, height }, { ...set.options, quality });
      const ms = performance.now() - started;
      writeFileSync(join(dir, 'moz', `${name}.${set.tag}.q${quality}.jpg`), Buffer.from(jpeg));
      console.log(`${name} ${set.tag} q${quality}: ${jpeg.byteLength} bytes, ${ms.toFixed(0)} ms`);
    }
  }
}
