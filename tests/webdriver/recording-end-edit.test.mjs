// Edit mode on the meeting that records, as a new user meets it in the real program: a stand-in meeting
// app (pacat under Zoom's name, recording from the microphone) is detected and recorded while speech
// comes in; the person turns edit mode on in the main window and types a new title; then the meeting app
// ends. Edit mode follows the meeting as stored as soon as it says "ended": no "live" badge in the pane
// or the list, the summary card of an ended meeting, while the refine that follows is still held (a test
// hook) and the title stays as typed.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, speakInto, startProgram } from "./harness.mjs";
import { PULSEAUDIO, fixtures, placeModels, samples, silence, startSoundServer } from "./meeting-support.mjs";

const PACAT = "/usr/bin/pacat";

const skip =
  missing() ??
  (!fs.existsSync(PULSEAUDIO)
    ? "no pulseaudio"
    : !fs.existsSync(path.join(fixtures, "en-passage.wav"))
      ? `no speech fixtures in ${fixtures}`
      : !fs.existsSync(PACAT)
        ? "no pacat for the stand-in meeting app"
        : false);

const sentence = (from, to) => Buffer.concat([silence(0.5), samples("en-passage.wav", from, to), silence(1.5)]);
const TYPED = "ประชุมที่กำลังแก้ชื่อ";

describe("edit mode on a meeting whose app ends", { skip }, () => {
  let app;
  let work;
  let sound;
  let standIn;
  let hold;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-recording-end-edit-"));
    sound = await startSoundServer(path.join(work, "pulse"));
    hold = path.join(work, "hold-refine");
    fs.writeFileSync(hold, "");
    app = await startProgram({
      name: "recording-end-edit",
      env: { OMP_WAIT_POLICY: "PASSIVE", PULSE_SERVER: sound.address, DUVUZAV_TEST_HOLD_REFINE: hold },
    });
    placeModels(app.folders.data);
    await app.window("main");
    // English speech for the tiny model; the pages stay Thai. No summary is offered after the refine.
    await app.call("save_settings", { settings: { ...(await app.call("get_settings")), language: "en", autoSummarize: false } });
  });
  after(async () => {
    standIn?.kill();
    if (hold) fs.rmSync(hold, { force: true });
    await app?.close();
    sound?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  // What the pane and the list say of the meeting, and the title field as typed.
  const shown = (id) =>
    app.run(
      `const title = document.querySelector('#main h1.title');
      return {
        live: document.querySelector('#main .m-meta .badge.live') !== null,
        card: document.querySelector('#main .sum-empty h3')?.textContent ?? null,
        listLive: document.querySelector('#list .mitem[data-id="' + arguments[0] + '"] .badge.live') !== null,
        title: title?.isContentEditable ? title.textContent : null,
      };`,
      id,
    );

  test("the pane, its card and the list follow the \"ended\" write at once, not the refine's end", async () => {
    const meetingsDir = path.join(app.folders.data, "meetings");
    const appDir = path.join(work, "Zoom");
    fs.mkdirSync(appDir);
    fs.copyFileSync(PACAT, path.join(appDir, "zoom"));
    fs.chmodSync(path.join(appDir, "zoom"), 0o755);
    standIn = spawn(path.join(appDir, "zoom"), ["--record", "--raw", path.join(work, "zoom.raw")], {
      env: { ...process.env, PULSE_SERVER: sound.address },
      stdio: "ignore",
    });
    const file = await app.waitFor(
      () => {
        const name = fs.existsSync(meetingsDir) && fs.readdirSync(meetingsDir).find((entry) => /^desktop-.*\.json$/.test(entry));
        return name && path.join(meetingsDir, name);
      },
      { what: "the detected meeting's file" },
    );
    const id = path.basename(file, ".json");
    const stored = () => JSON.parse(fs.readFileSync(file, "utf8"));
    await app.window("live");
    await app.waitFor(async () => (await app.text("#status")).startsWith("กำลังฟัง"), { timeout: 180_000, what: "the recording to listen" });
    await speakInto(sound.microphone, sentence(0, 5.8));
    await app.waitFor(() => stored().entries?.length > 0, { timeout: 180_000, what: "a first line in the meeting's file" });

    // In the main window, edit mode on the meeting that records; a new title is being typed.
    await app.window("main");
    await app.run("window.__DUVUZAV__.window.show(); return true;");
    await app.press(`#list .mitem[data-id="${id}"]`);
    await app.waitFor(() => app.run("return document.querySelector('#main .live-note') !== null"), { what: "the live meeting's pane" });
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => app.run("return document.querySelector('#main h1.title[contenteditable]') !== null"), { what: "edit mode" });
    await app.type("#main h1.title", TYPED);
    assert.deepEqual(await shown(id), { live: true, card: "ยังประชุมอยู่", listLive: true, title: TYPED });
    // The person goes to the meeting app to end it: the main window loses the focus.
    await app.run("window.dispatchEvent(new Event('blur')); document.activeElement.blur(); return true;");

    // The meeting app ends: the recording stops by itself and the meeting is stored "ended"; its refine
    // runs and is held.
    standIn.kill();
    await app.waitFor(() => stored().status === "ended", { timeout: 180_000, interval: 20, what: "the meeting to end on disk" });
    let now;
    await app.waitFor(async () => !(now = await shown(id)).live && !now.listLive, { what: "edit mode to follow the \"ended\" write" });
    assert.deepEqual(now, { live: false, card: "ยังไม่ได้สรุป", listLive: false, title: TYPED });
    assert.ok(!stored().refined, "followed before the refine stored its lines");
    await app.screenshot("recording-ended-in-edit-mode");

    // The refine goes on and ends; leaving edit mode stores the title as typed.
    fs.rmSync(hold);
    await app.waitFor(() => stored().refined, { timeout: 300_000, what: "the refine to end" });
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => stored().title === TYPED, { what: "the title in the meeting's file" });
    await app.waitFor(() => app.run("return document.querySelector('#main h1.title:not([contenteditable])') !== null"), { what: "edit mode closed" });

    // Edit mode again, a line being typed when its lines are written anew with ids of their own (as a
    // refine writes them): the stored lines show, the line typed stays in its field, focused, with a word.
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => app.run("return document.querySelector('#main .tr-list .say[contenteditable]') !== null"), { what: "editable lines" });
    await app.run(`const say = document.querySelector('#main .tr-list .say[contenteditable]');
      say.focus();
      document.getSelection().collapse(say, say.childNodes.length);
      return true;`);
    await app.type("#main .tr-list .say[contenteditable]", " more");
    const typed = await app.run("return document.activeElement.textContent");
    const meeting = stored();
    meeting.entries = meeting.entries.map((entry, n) => ({ ...entry, id: `again-${n}`, text: `${entry.text} (again)` }));
    fs.writeFileSync(file, JSON.stringify(meeting));
    await app.run("window.dispatchEvent(new Event('focus')); return true;");
    await app.waitFor(() => app.run("return document.querySelector('#main .tr-list .say[data-eid=\"again-0\"]') !== null"), { what: "the lines written anew" });
    await app.waitFor(() => app.run("return document.querySelector('.toast') !== null"), { what: "the word on the line replaced" });
    assert.deepEqual(
      await app.run(`return {
        toast: document.querySelector('.toast').textContent,
        typing: document.activeElement.closest('.row.replaced') ? document.activeElement.textContent : null,
        lines: [...document.querySelectorAll('#main .tr-list .row[data-ix] .say')].map((say) => say.textContent),
      };`),
      { toast: "บรรทัดที่กำลังแก้ถูกแทนที่แล้ว สิ่งที่พิมพ์ในช่องนี้ไม่ได้บันทึก", typing: typed, lines: meeting.entries.map((entry) => entry.text) },
    );
    await app.screenshot("line-replaced-while-typed");
  });
});
