// The program as a Linux desktop program: how it is started, what it installs beside itself and
// what its window tells the desktop.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { env, endProcess, isAlive, processesOf } from "../lib/env.mjs";
import { waitFor } from "../lib/webdriver.mjs";

const IDENTIFIER = "cn.marlowtek.kelvanto";
const binary = env.binary;
const ours = []; // processes these tests started themselves

/** A settings folder of its own, with no update request at launch. */
function freshConfigHome(name) {
  const home = join(env.work, name);
  mkdirSync(join(home, IDENTIFIER), { recursive: true });
  writeFileSync(join(home, IDENTIFIER, "settings.json"), JSON.stringify({ preferences: { checkUpdateOnLaunch: false } }));
  return home;
}

describe("Kelvanto on Linux", { timeout: 120_000 }, () => {
  after(async () => {
    for (const pid of ours.splice(0)) {
      if (isAlive(pid)) await endProcess(pid, { timeout: 1_000 });
    }
  });

  test("a stray KELVANTO_AUTOMATION variable does not keep the page from loading", async () => {
    assert.deepEqual(processesOf(binary), [], "no program is running: a new start would hand over to it");
    const configHome = freshConfigHome("stray-automation");
    const settings = join(configHome, IDENTIFIER, "settings.json");
    const child = spawn(binary, [], {
      env: { ...process.env, XDG_CONFIG_HOME: configHome, KELVANTO_AUTOMATION: "1" },
      stdio: "ignore",
    });
    ours.push(child.pid);
    // The page stores its settings shortly after it has started; a window waiting for a driver
    // never gets that far.
    await waitFor(() => existsSync(settings) && "theme" in JSON.parse(readFileSync(settings, "utf8")), {
      timeout: 30_000,
      message: "the page to start and save its settings",
    });
    assert.ok(isAlive(child.pid), "the program is still running");
    await endProcess(child.pid, { timeout: 0 });
  });
});
