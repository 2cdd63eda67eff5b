// The program's windows on a small screen (1280×720, a common laptop's), and a page's questions as
// boxes of the app: the real program under WebDriver, looked at and clicked through X as a person
// would. The model host points at a closed port, so a download fails as it does without a network.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, startProgram } from "./harness.mjs";
import { keyTo } from "./person.mjs";

const SCREEN = { width: 1280, height: 720 };

function lacking() {
  const reason = missing();
  if (reason) return reason;
  const tools = ["xdotool", "xprop", "import"].filter(
    (tool) => !(process.env.PATH ?? "").split(":").some((folder) => folder && fs.existsSync(path.join(folder, tool))),
  );
  if (tools.length === 0) return false;
  const why = `cannot look at the windows as a person: no ${tools.join(", ")}`;
  if (process.env.DUVUZAV_REQUIRE_SERVICES === "1") throw new Error(why);
  return why;
}

function assertOnScreen(window, what) {
  assert.ok(
    window.x >= 0 && window.y >= 0 && window.x + window.width <= SCREEN.width && window.y + window.height <= SCREEN.height,
    `${what} lies on the ${SCREEN.width}×${SCREEN.height} screen: ${JSON.stringify(window)}`,
  );
}

describe("the windows on a 1280×720 screen", { skip: lacking() }, () => {
  let app;
  before(async () => {
    app = await startProgram({
      name: "windows",
      screen: `${SCREEN.width}x${SCREEN.height}`,
      env: { DUVUZAV_TEST_MODEL_HOST: "http://127.0.0.1:9" },
    });
    await app.window("main");
    // Without a speech model the program opens on the Settings view, with its warning.
    await app.waitFor(() => app.run("return !document.getElementById('settings').hidden && !document.getElementById('setupWarn').hidden"), {
      what: "the Settings view with the setup warning",
    });
  });
  after(() => app?.close());

  const mainWindow = async () => (await app.windowsTitled("Duvuzav!")).find((window) => !window.over);
  // The centre of an element in the page's pixels, once it shows (scrolled to, as a person would).
  const centre = (selector) =>
    app.waitFor(
      () =>
        app.run(
          `const element = document.querySelector(arguments[0]);
           element?.scrollIntoView({ block: "nearest", behavior: "instant" });
           const box = element?.getBoundingClientRect();
           return box && box.width > 0 ? { x: box.x + box.width / 2, y: box.y + box.height / 2, bottom: box.bottom } : null;`,
          selector,
        ),
      { what: `${selector} on the page` },
    );

  test("the main window fits the screen, and the sidebar's Settings entry is on it and takes a person's click", async () => {
    const main = await app.waitFor(mainWindow, { what: "the main window" });
    assertOnScreen(main, "the main window");
    assert.equal(main.height, SCREEN.height, "as tall as the screen allows");
    assert.equal(main.width, 1120, "as wide as it is made");

    // To the meetings and back to Settings by real clicks on the sidebar's two lowest entries.
    for (const [entry, view] of [
      ["#btnMeetings", "main"],
      ["#btnSettings", "settings"],
    ]) {
      const point = await centre(entry);
      assert.ok(main.y + point.bottom <= SCREEN.height, `${entry} ends on the screen (${point.bottom} px into the window)`);
      await app.clickAt(point.x, point.y);
      await app.waitFor(() => app.run("return !document.getElementById(arguments[0]).hidden", view), { what: `the view ${view}` });
    }
    await app.settled();
    await app.screenshotScreen("main-on-720");
  });

  test("a failed model download is told in a box of the app, over the main window and on the screen", async () => {
    // The page's own text of the box, kept to compare (the box itself is the shell's).
    await app.run(`const alert = window.alert;
      window.alert = (text) => { window.__told = String(text); return alert.call(window, text); };`);
    const download = '[data-download="typhoon-turbo-q5_0"]';
    const point = await centre(download);
    await app.clickAt(point.x, point.y);
    const dialog = await app.waitFor(async () => (await app.windowsTitled("Duvuzav!")).find((window) => window.over), {
      what: "the box of the failed download",
    });
    const main = await mainWindow();
    assert.equal(dialog.over, main.id, "it stays over the main window");
    assert.ok(dialog.modal, "it is modal");
    assertOnScreen(dialog, "the box");
    await app.settled();
    await app.screenshotScreen("download-failed");

    // Enter answers it, as its default button does; the page goes on.
    await keyTo(app, dialog, "Return");
    await app.waitFor(async () => !(await app.windowsTitled("Duvuzav!")).some((window) => window.over), { what: "the box to close" });
    const told = await app.run("return window.__told");
    assert.match(told, /^ดาวน์โหลดไม่สำเร็จ: \S/, "the download's own words, then the cause");
    assert.doesNotMatch(told, /HTTP/);
    await app.waitFor(() => app.run("return Boolean(document.querySelector(arguments[0]))", download), {
      what: "the download button again",
    });
  });
});
