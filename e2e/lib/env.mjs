// What the runner (e2e/run.sh) hands to the tests, and the processes they look after.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { Session, waitFor } from "./webdriver.mjs";

const IDENTIFIER = "cn.marlowtek.kelvanto";

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the end-to-end tests through e2e/run.sh`);
  return value;
}

export const env = {
  get binary() {
    return realpathSync(required("KEL_E2E_BINARY"));
  },
  get webdriver() {
    return required("KEL_E2E_WEBDRIVER");
  },
  get work() {
    return required("KEL_E2E_WORK");
  },
  get images() {
    return JSON.parse(readFileSync(join(required("KEL_E2E_IMAGES"), "manifest.json"), "utf8"));
  },
  get screenshots() {
    return required("KEL_E2E_SCREENSHOTS");
  },
  get minibrowser() {
    return process.env.KEL_E2E_MINIBROWSER || "";
  },
  get pixelWatch() {
    return required("KEL_E2E_PIXEL_WATCH");
  },
  get cameraJpeg() {
    return required("KEL_E2E_CAMERA_JPEG");
  },
  get configHome() {
    return required("XDG_CONFIG_HOME");
  },
  get home() {
    return required("HOME");
  },
};

function parentOf(pid) {
  try {
    // The command name may hold spaces and parentheses: the fields after the last ")" are fixed.
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
}

function sessionBusOf(pid) {
  try {
    const entry = readFileSync(`/proc/${pid}/environ`, "utf8")
      .split("\0")
      .find((item) => item.startsWith("DBUS_SESSION_BUS_ADDRESS="));
    return entry ? entry.slice(entry.indexOf("=") + 1) : "";
  } catch {
    return "";
  }
}

/**
 * The live processes running `binary` on this run's session bus (zombies aside): the same
 * program running elsewhere on the machine is none of the tests' business.
 */
export function processesOf(binary, bus = process.env.DBUS_SESSION_BUS_ADDRESS || "") {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let exe;
    try {
      exe = readlinkSync(`/proc/${name}/exe`);
    } catch {
      continue;
    }
    if (exe !== binary) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
    } catch {
      continue;
    }
    if (bus && sessionBusOf(name) !== bus) continue;
    found.push({ pid: Number(name), parent: parentOf(name) });
  }
  return found;
}

export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return false;
  }
}

/** Waits for the process to end; ends it (TERM, then KILL) after `timeout` ms. True when it ended on its own. */
export async function endProcess(pid, { timeout = 10_000 } = {}) {
  try {
    await waitFor(() => !isAlive(pid), { timeout, message: `process ${pid} to exit` });
    return true;
  } catch {
    try {
      process.kill(pid, "SIGTERM");
      await waitFor(() => !isAlive(pid), { timeout: 3_000, message: `process ${pid} to end after SIGTERM` });
    } catch {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone already
      }
    }
    return false;
  }
}

/**
 * Runs the program directly (not through the driver), as a user starting it again would, and
 * waits for it to end. Resolves to { code, signal, stdout, stderr }; fails after `timeout` ms.
 */
export function runProgram(binary, args, { cwd, timeout = 20_000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { cwd, env: process.env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (data) => (stdout += data));
    child.stderr.on("data", (data) => (stderr += data));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${binary} ${args.join(" ")} did not end within ${timeout} ms; stderr: ${stderr.slice(-500)}`));
    }, timeout);
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

/**
 * Writes `settings` as the program's settings file; the function it gives puts back the file it
 * replaced, or removes it when there was none.
 */
export function replaceSettings(settings) {
  const path = join(env.configHome, IDENTIFIER, "settings.json");
  const stored = existsSync(path) ? readFileSync(path, "utf8") : null;
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify(settings));
  return () => {
    if (stored === null) rmSync(path, { force: true });
    else writeFileSync(path, stored);
  };
}

/**
 * Starts the program through the driver with `args` on its command line, when none runs yet:
 * { session, pids } with the processes the driver started.
 */
export async function startThroughDriver(args) {
  const binary = env.binary;
  if (processesOf(binary).length > 0) throw new Error("the program is running already: a new start would hand over to it");
  const driverPid = Number(process.env.KEL_E2E_WEBDRIVER_PID || 0);
  const session = await Session.start(env.webdriver, { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } }, { timeout: 40_000 });
  const pids = processesOf(binary)
    .filter(({ parent }) => !driverPid || parent === driverPid)
    .map(({ pid }) => pid);
  await session.setTimeouts({ script: 30_000, pageLoad: 30_000, implicit: 0 });
  return { session, pids };
}

/** Ends the session (which closes the window) and waits for the program, ending it after `timeout` ms. */
export async function endThroughDriver({ session, pids }, { timeout = 15_000 } = {}) {
  await session.delete().catch(() => {});
  for (const pid of pids) {
    if (isAlive(pid)) await endProcess(pid, { timeout });
  }
}
