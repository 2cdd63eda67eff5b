// Copying in the real window, as a person does it: each copy tool asks the native side for the
// meeting before it writes, so its text is written well after the click that asked for it. What
// reached the clipboard is read back from the X display.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, startProgram } from "./harness.mjs";

function lacking() {
  const reason = missing();
  if (reason) return reason;
  const tools = ["xdotool", "xclip"].filter(
    (tool) => !(process.env.PATH ?? "").split(":").some((folder) => folder && fs.existsSync(path.join(folder, tool))),
  );
  if (tools.length === 0) return false;
  const why = `cannot read the clipboard: no ${tools.join(", ")}`;
  if (process.env.DUVUZAV_REQUIRE_SERVICES === "1") throw new Error(why);
  return why;
}

const ID = "desktop-copy1";
const TITLE = "Quarterly budget plan";
const LINES = [
  ["Me", "Sales asks for more advertising money"],
  ["Guest", "The plan goes out on Friday"],
];

describe("copying in the real window", { skip: lacking() }, () => {
  let app;
  before(async () => {
    app = await startProgram({ name: "clipboard" });
    await app.window("main");
    const start = Date.now() - 3600_000;
    await app.call("save_meeting", {
      meeting: {
        id: ID,
        title: TITLE,
        platform: "zoom",
        status: "ended",
        startedAt: start,
        endedAt: start + 600_000,
        entries: LINES.map(([speaker, text], i) => ({ id: `l${i}`, speaker, text, t: i * 65_000 })),
      },
    });
    await app.session("POST", "/refresh", {});
    await app.press("#btnMeetings");
    await app.press(`#list .mitem[data-id="${ID}"]`);
    await app.waitFor(() => app.run("return Boolean(document.querySelector('#main [data-act=\"export\"]'))"), {
      what: "the meeting's pane",
    });
  });
  after(() => app?.close());

  // A person's click (real X input) on an element of the main window's page: the pointer goes there
  // first, and clicks once the element stays under it (a row may still settle as it is hovered).
  const clickOn = async (selector) => {
    const measure = () => app.waitFor(
      () =>
        app.run(
          `const element = document.querySelector(arguments[0]);
           element?.scrollIntoView({ block: "nearest", behavior: "instant" });
           const box = element?.getBoundingClientRect();
           if (!box || box.width === 0) return null;
           const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
           // Only where the element itself takes the click (nothing drawn over it, the pane settled).
           return document.elementFromPoint(point.x, point.y)?.closest(arguments[0]) === element ? point : null;`,
          selector,
        ),
      { what: `${selector} on the page` },
    );
    const window = await app.mainWindow();
    let point = await measure();
    for (;;) {
      await app.x("xdotool", "mousemove", "--window", window, "--sync", String(Math.round(point.x)), String(Math.round(point.y)));
      await new Promise((resolve) => setTimeout(resolve, 300));
      const now = await measure();
      if (Math.abs(now.x - point.x) < 1 && Math.abs(now.y - point.y) < 1) break;
      point = now;
    }
    // The pointer is there already.
    await app.x("xdotool", "click", "1");
  };
  const clipboard = async () => String(await app.x("xclip", "-o", "-selection", "clipboard").catch(() => ""));

  test("a transcript line's time copies the line", async () => {
    await clickOn('#main [data-act="copy-line"][data-eid="l1"]');
    await app.waitFor(async () => (await clipboard()) === `[01:05] ${LINES[1][0]}: ${LINES[1][1]}`, {
      what: "the line on the clipboard",
    });
  });

  test("a copy whose native answer comes late (a busy machine) still reaches the clipboard", async () => {
    // Every call of the page reaches the native side 1.5 s late: the page's calls go out as events of
    // the document, held back here and sent again.
    await app.run(`const held = new Set();
      window.addEventListener("duvuzav-call", (event) => {
        if (held.delete(event.detail)) return;
        event.stopImmediatePropagation();
        setTimeout(() => {
          held.add(event.detail);
          document.dispatchEvent(new CustomEvent("duvuzav-call", { detail: event.detail }));
        }, 1500);
      }, true);`);
    await clickOn('#main [data-act="copy-line"][data-eid="l0"]');
    await app.waitFor(async () => (await clipboard()) === `[00:00] ${LINES[0][0]}: ${LINES[0][1]}`, {
      what: "the line on the clipboard",
    });
  });

  test("the export menu's plain copy puts the meeting's text on the clipboard", async () => {
    await clickOn('#main [data-act="export"]');
    await clickOn('#main [data-act="copy"]');
    const text = await app.waitFor(async () => {
      const now = await clipboard();
      return now.includes(TITLE) && now;
    }, { what: "the meeting on the clipboard" });
    for (const [speaker, line] of LINES) assert.ok(text.includes(speaker) && text.includes(line), text);
  });
});
