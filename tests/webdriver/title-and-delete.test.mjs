// Renaming and deleting a meeting with a person's pointer and keyboard (real X input on the program's
// display): the edit button puts the caret in the title, Enter saves it, Escape puts it back; the delete
// question quotes a long title short and names its button for what it does.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, startProgram } from "./harness.mjs";

function lacking() {
  const reason = missing();
  if (reason) return reason;
  const tools = ["xdotool"].filter(
    (tool) => !(process.env.PATH ?? "").split(":").some((folder) => folder && fs.existsSync(path.join(folder, tool))),
  );
  if (tools.length === 0) return false;
  const why = `cannot type as a person: no ${tools.join(", ")}`;
  if (process.env.DUVUZAV_REQUIRE_SERVICES === "1") throw new Error(why);
  return why;
}

const skip = lacking();
const RENAMED = "desktop-rename1";
const LONG = "desktop-long1";
const TITLE = "ประชุมทีมประจำสัปดาห์";
const LONG_TITLE = "สรุปผลการทดลองตลาดและแผนงบโฆษณาของทีมขายภาคเหนือ ".repeat(9).trim();

describe("renaming and deleting a meeting from the keyboard and the pointer", { skip }, () => {
  let app;
  const file = (id) => path.join(app.folders.data, "meetings", `${id}.json`);
  const stored = (id) => JSON.parse(fs.readFileSync(file(id), "utf8"));

  // A click of the element's centre, with the pointer moved there first, as a hand does.
  const clickOn = async (selector) => app.clickAt(...(await app.centre(selector)));
  const keys = (...names) => app.x("xdotool", "key", "--delay", "60", ...names);
  const typed = (text) => app.x("xdotool", "type", "--delay", "60", text);
  const title = () => app.run("return document.querySelector('#main h1.title').textContent");
  const editing = () => app.run("return document.querySelector('#main h1.title').isContentEditable");

  before(async () => {
    app = await startProgram({ name: "title-and-delete" });
    await app.window("main");
    const start = Date.now() - 3600_000;
    const meeting = (id, title, startedAt) => ({
      id,
      title,
      platform: "zoom",
      status: "ended",
      startedAt,
      endedAt: startedAt + 600_000,
      entries: [0, 1, 2].map((i) => ({ id: `l${i}`, speaker: i % 2 ? "ฉัน" : "นภา", text: `เรื่องที่ ${i + 1}`, t: i * 5000 })),
    });
    await app.call("save_meeting", { meeting: meeting(RENAMED, TITLE, start) });
    await app.call("save_meeting", { meeting: meeting(LONG, LONG_TITLE, start - 7200_000) });
    // The page reads the list again when it loads; without a speech model it opens on the Settings view.
    await app.session("POST", "/refresh", {});
    await app.waitFor(() => app.run("return document.querySelector('#setupWarn') !== null && !document.querySelector('#setupWarn').hidden"), {
      what: "the start-up check",
    });
    await app.press("#btnMeetings");
    await clickOn(`#list .mitem[data-id="${RENAMED}"]`);
    await app.waitFor(async () => (await title()) === TITLE, { what: "the meeting's pane" });
  });
  after(async () => {
    await app?.close();
  });

  test("the edit button, then typing and Enter renames the meeting; Escape leaves the name as it was", async () => {
    await clickOn('#main [data-act="edit"]');
    await app.waitFor(() => app.run("return document.activeElement?.dataset.field === 'title' && getSelection().toString() === arguments[0]", TITLE), {
      what: "the caret in the title, its text selected",
    });
    await typed("Budget review");
    await keys("Return");
    await app.waitFor(() => stored(RENAMED).title === "Budget review", { what: "the new title on disk" });
    const listed = () => app.run(`return document.querySelector('#list .mitem[data-id="${RENAMED}"] .mi-title').textContent`);
    await app.waitFor(async () => !(await editing()) && (await listed()) === "Budget review", {
      what: "edit mode over, the list with the new title",
    });
    assert.equal(await title(), "Budget review");
    await app.screenshot("renamed-with-enter");

    await clickOn('#main [data-act="edit"]');
    await app.waitFor(() => app.run("return document.activeElement?.dataset.field === 'title'"), { what: "the caret in the title again" });
    await typed("Not this one");
    await app.waitFor(async () => (await title()) === "Not this one", { what: "the typed title" });
    await keys("Escape");
    await app.waitFor(async () => (await title()) === "Budget review", { what: "the title put back" });
    await app.screenshot("escape-puts-it-back");
    // The focus is on the edit button: Enter there ends edit mode, and nothing was saved.
    await keys("Return");
    await app.waitFor(async () => !(await editing()), { what: "edit mode over" });
    assert.equal(stored(RENAMED).title, "Budget review");
    assert.equal(await title(), "Budget review");
  });

  test("the delete question quotes a long title short and deletes with its own button", async () => {
    await clickOn(`#list .mitem[data-id="${LONG}"]`);
    await app.waitFor(async () => (await title()) === LONG_TITLE, { what: "the long meeting's pane" });
    await clickOn('#main [data-act="del"]');
    await app.waitFor(() => app.run("return document.querySelector('dialog.modal')?.open === true"), { what: "the delete question" });
    const asked = await app.run(`const dialog = document.querySelector('dialog.modal');
      const body = dialog.querySelector('.modal-body');
      return {
        heading: dialog.querySelector('h2').textContent,
        body: body.textContent,
        lines: Math.round(body.getBoundingClientRect().height / parseFloat(getComputedStyle(body).lineHeight)),
        buttons: [...dialog.querySelectorAll('.modal-actions button')].map((button) => button.textContent),
      };`);
    await app.screenshot("delete-question");
    const quoted = /^ลบ “(.+)…” \? ลบแล้วกู้คืนไม่ได้$/.exec(asked.body)?.[1];
    assert.ok(quoted && LONG_TITLE.startsWith(quoted) && [...quoted].length <= 80, asked.body);
    assert.ok(asked.lines <= 3, `${asked.lines} lines`);
    assert.equal(asked.heading, "ลบการประชุม");
    assert.deepEqual(asked.buttons, ["ยกเลิก", "ลบ"]);

    await clickOn('dialog.modal button[value="ok"]');
    await app.waitFor(() => !fs.existsSync(file(LONG)), { what: "the meeting's file gone" });
    await app.waitFor(() => app.run(`return document.querySelector('#list .mitem[data-id="${LONG}"]') === null`), { what: "the meeting gone from the list" });
    assert.ok(fs.existsSync(file(RENAMED)));
  });
});
