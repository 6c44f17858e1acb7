// Runs the unit tests and closes with one line "N passed, N failed".
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const work = mkdtempSync(join(tmpdir(), "kelvanto-ui-test-"));
const report = join(work, "results.json");
const vitest = join(root, "node_modules", "vitest", "vitest.mjs");

const run = spawnSync(
  process.execPath,
  [vitest, "run", "--reporter=default", "--reporter=json", `--outputFile.json=${report}`, ...process.argv.slice(2)],
  { cwd: root, stdio: "inherit" },
);

let passed = 0;
let failed = 0;
let readable = false;
try {
  const results = JSON.parse(readFileSync(report, "utf8"));
  passed = results.numPassedTests ?? 0;
  failed = results.numFailedTests ?? 0;
  // A test file that could not even load counts as a failure too.
  if (results.success === false && failed === 0) failed = Math.max(1, results.numFailedTestSuites ?? 0);
  readable = true;
} catch {
  // No report: vitest itself failed before running the tests.
}
rmSync(work, { recursive: true, force: true });

if (!readable && failed === 0) failed = 1;
console.log(`${passed} passed, ${failed} failed`);
process.exit(run.status !== 0 || failed > 0 ? run.status || 1 : 0);
