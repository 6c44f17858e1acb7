// The WebDriver client itself, against WebKitGTK's MiniBrowser: if these fail, the program's
// tests cannot be trusted either.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { env, endProcess, processesOf } from "../lib/env.mjs";
import { Element, Session, TimeoutError, WebDriverError, waitFor, waitForDriver } from "../lib/webdriver.mjs";

const page = `<!doctype html><meta charset="utf-8"><title>客户端 check</title>
<input id="name" value=""><button id="go" onclick="document.getElementById('out').textContent = 'clicked ' + document.getElementById('name').value">Go</button>
<select id="pick"><option value="a">A</option><option value="b">B</option></select>
<p id="out">idle</p><p class="item">one</p><p class="item">two</p>`;

describe("WebDriver client (MiniBrowser)", { skip: !env.minibrowser && "MiniBrowser is not installed", timeout: 90_000 }, () => {
  let session;
  let binary;

  before(async () => {
    binary = env.minibrowser;
    await waitForDriver(env.webdriver);
    session = await Session.start(env.webdriver, { "webkitgtk:browserOptions": { binary, args: ["--automation"] } }, { timeout: 30_000 });
    await session.setTimeouts({ script: 10_000, pageLoad: 15_000, implicit: 0 });
    await session.navigate(`data:text/html;charset=utf-8,${encodeURIComponent(page)}`);
  });

  after(async () => {
    const left = processesOf(binary).map((p) => p.pid);
    await session?.delete().catch(() => {});
    for (const pid of left) await endProcess(pid, { timeout: 5_000 });
  });

  test("reads the title and runs scripts with arguments", async () => {
    assert.equal(await session.title(), "客户端 check");
    assert.deepEqual(await session.execute("return [arguments[0] + 1, arguments[1].k];", 41, { k: "v" }), [42, "v"]);
    const later = await session.executeAsync("const done = arguments[arguments.length - 1]; setTimeout(() => done('later'), 50);");
    assert.equal(later, "later");
  });

  test("finds elements, types, clicks and reads text", async () => {
    const input = await session.find("#name");
    await input.sendKeys("墨简");
    assert.equal(await input.property("value"), "墨简");
    await (await session.find("#go")).click();
    assert.equal(await (await session.find("#out")).text(), "clicked 墨简");
    const items = await session.findAll(".item");
    assert.deepEqual(await Promise.all(items.map((item) => item.text())), ["one", "two"]);
    const byText = await session.findByText("p", "two", { exact: true });
    assert.ok(byText instanceof Element);
    assert.equal(await session.execute("return arguments[0].textContent;", byText), "two");
  });

  test("picks an option of a select by clicking it", async () => {
    await (await session.find('#pick option[value="b"]')).click();
    assert.equal(await session.execute("return document.getElementById('pick').value;"), "b");
  });

  test("reports driver errors and wait time-outs by name", async () => {
    await assert.rejects(session.find("#missing"), (error) => error instanceof WebDriverError && error.error === "no such element");
    await assert.rejects(waitFor(() => false, { timeout: 200, message: "never" }), (error) => error instanceof TimeoutError && /never/.test(error.message));
  });

  test("sets and reads the window rect and takes a screenshot", async () => {
    await session.setWindowRect({ width: 900, height: 700 });
    const rect = await session.windowRect();
    assert.equal(rect.width, 900);
    assert.equal(rect.height, 700);
    const png = await session.screenshot();
    assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  });
});
