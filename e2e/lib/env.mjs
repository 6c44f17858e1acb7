// What the runner (e2e/run.sh) hands to the tests, and the processes they look after.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, readlinkSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./webdriver.mjs";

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
