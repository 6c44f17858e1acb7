// Benchmark only: encodes every WORK_DIR/NAME.rgba with mozjpeg's default profile (the
// WebAssembly build from npm: progressive, trellis, scan optimisation, its default tables, 4:2:0)
// into WORK_DIR/moz/NAME.qQ.jpg at each quality asked. Files already there are kept.
//   node mozjpeg.mjs WORK_DIR "50 55 ..." [SHARD COUNT]
import { readFileSync, readdirSync, mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const [dir, qualityList, shard = '0', count = '1'] = process.argv.slice(2);
if (!dir || !qualityList) {
  console.error('usage: node mozjpeg.mjs WORK_DIR "QUALITY..." [SHARD COUNT]');
  process.exit(2);
}
// The module would fetch its WebAssembly file when fetch exists; under node it reads it.
globalThis.fetch = undefined;
// Every encode starts the module afresh, and each start adds process listeners.
process.setMaxListeners(0);
const { default: encode } = await import('@wasm-codecs/mozjpeg');

const qualities = qualityList.trim().split(/\s+/).map(Number);
mkdirSync(join(dir, 'moz'), { recursive: true });
const files = readdirSync(dir).filter((f) => f.endsWith('.rgba')).sort();
for (const [index, file] of files.entries()) {
  if (index % Number(count) !== Number(shard)) continue;
  const raw = readFileSync(join(dir, file));
  if (raw.subarray(0, 8).toString('latin1') !== 'KELRGBA1') continue;
  const width = raw.readUInt32LE(8);
  const height = raw.readUInt32LE(12);
  const pixels = raw.subarray(16, 16 + width * height * 4);
  const name = file.slice(0, -'.rgba'.length);
  for (const quality of qualities) {
    const out = join(dir, 'moz', `${name}.q${quality}.jpg`);
    if (existsSync(out)) continue;
    const jpeg = await encode(pixels, { width, height, channels: 4 }, { quality });
    writeFileSync(out, jpeg);
  }
  console.log(`${name}: mozjpeg done`);
}
