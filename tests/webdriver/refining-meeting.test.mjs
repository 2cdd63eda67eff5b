// A meeting whose recording is transcribed again after the stop, as a person meets it in the real
// program: recorded from the record button while speech comes in, stopped, and shown in the main window
// while its refine runs. Its lines cannot be edited then, and the pane says why and how far the refine
// is; once the refine is done the lines are the stored ones, and an edit is saved and kept.
//
// A meeting that ends while the person types a line of another in edit mode opens once they leave
// edit mode, with the line saved; the summary offer that follows its refine steps aside while a new
// recording runs.
//
// The tiny model refines a short meeting in a moment: the program holds the refine (a test hook) once
// it has told the pages of its progress, until the test lets it go. The refine's progress counts the
// speech it has decoded, so the two sentences are far enough apart to be decoded one after the other.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, sleep, speakInto, startProgram } from "./harness.mjs";
import { PULSEAUDIO, fixtures, placeModels, samples, silence, startSoundServer } from "./meeting-support.mjs";

const skip =
  missing() ??
  (!fs.existsSync(PULSEAUDIO) ? "no pulseaudio" : !fs.existsSync(path.join(fixtures, "en-passage.wav")) ? `no speech fixtures in ${fixtures}` : false);

const sentence = (from, to) => Buffer.concat([silence(0.5), samples("en-passage.wav", from, to), silence(1.5)]);

const RUNNING = "กำลังถอดเสียงใหม่ให้แม่นขึ้น แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อเสร็จ";
const EDITED = "แก้หลังถอดเสียงใหม่เสร็จแล้ว";

describe("a meeting whose refine runs, in the main window", { skip }, () => {
  let app;
  let work;
  let sound;
  let hold;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-refining-"));
    sound = await startSoundServer(path.join(work, "pulse"));
    hold = path.join(work, "hold-refine");
    fs.writeFileSync(hold, "");
    app = await startProgram({
      name: "refining-meeting",
      env: { OMP_WAIT_POLICY: "PASSIVE", PULSE_SERVER: sound.address, DUVUZAV_TEST_HOLD_REFINE: hold },
    });
    placeModels(app.folders.data);
    await app.window("main");
    // English speech for the tiny model; the pages stay Thai. No summary is offered after the refine.
    await app.call("save_settings", { settings: { ...(await app.call("get_settings")), language: "en", autoSummarize: false } });
  });
  after(async () => {
    if (hold) fs.rmSync(hold, { force: true });
    await app?.close();
    sound?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  // What the pane shows of the meeting and lets the user do with its lines.
  const pane = () =>
    app.run(`const note = document.querySelector('#main .refine-note');
      return {
        title: document.querySelector('#main h1.title')?.textContent ?? null,
        note: note ? note.querySelector('p').textContent : null,
        progress: document.querySelector('#main .refine-progress')?.textContent ?? null,
        del: document.querySelector('#main [data-act="del"]')?.disabled ?? null,
        rename: [...document.querySelectorAll('#main .tr-list .who')].map((button) => button.disabled),
        lines: [...document.querySelectorAll('#main .tr-list .say')].map((say) => say.textContent),
      };`);

  test("lines are read-only while the refine runs; afterwards the stored lines take an edit that stays", async () => {
    await app.run("window.__DUVUZAV__.window.show(); return true;");
    await app.press("#btnRec");
    await app.window("live");
    await app.waitFor(async () => (await app.text("#status")).startsWith("กำลังฟัง"), { timeout: 180_000, what: "the recording to listen" });
    await speakInto(sound.microphone, Buffer.concat([sentence(0, 5.8), silence(1.5), sentence(6, 15.4)]));
    await app.waitFor(() => app.run("return document.querySelectorAll('#list .row[data-id]').length > 0 && !document.querySelector('#list .row.draft')"), {
      timeout: 180_000,
      what: "the speech in the live window",
    });
    await app.press("#btnStop");

    // The main window opens on the meeting while its refine runs (held once it told of progress).
    await app.window("main");
    await app.waitFor(() => app.output().includes("[test] refine held"), { timeout: 180_000, what: "the refine to run" });
    const id = await app.waitFor(() => app.run("return document.querySelector('#list .mitem[aria-current=\"page\"]')?.dataset.id ?? null"), {
      what: "the meeting to be selected",
    });
    const file = path.join(app.folders.data, "meetings", `${id}.json`);
    const stored = () => JSON.parse(fs.readFileSync(file, "utf8"));
    let shown;
    await app.waitFor(async () => (shown = await pane()).progress !== null, { what: "the refine's progress in the pane" });
    const before = stored();
    assert.equal(before.status, "ended");
    assert.equal(shown.note, RUNNING);
    assert.match(shown.progress, /^[1-9]\d?%$/);
    assert.equal(shown.del, true);
    assert.ok(shown.rename.length > 0 && shown.rename.every(Boolean), `rename buttons ${shown.rename}`);
    assert.deepEqual(shown.lines, before.entries.map((entry) => entry.text));
    await app.screenshot("refining");

    // Edit mode: no line is editable; a click that gets past the disabled rename is refused with the note.
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => app.run("return document.querySelector('#main h1.title[contenteditable]') !== null"), { what: "edit mode" });
    assert.equal(await app.run("return document.querySelectorAll('#main .tr-list [contenteditable]').length"), 0);
    assert.equal(await app.run("return document.querySelector('#main .refine-note').checkVisibility()"), true);
    await app.press('#main [data-act="edit"]');
    await app.run(`const who = document.querySelector('#main .tr-list .who');
      who.disabled = false;
      who.click();
      return true;`);
    await app.waitFor(() => app.run("return document.querySelector('.toast')?.textContent === arguments[0]", RUNNING), { what: "the refusal" });
    assert.equal(await app.run("return document.querySelector('dialog.modal') === null"), true);
    await app.screenshot("refining-refused");
    assert.deepEqual(stored().entries, before.entries);

    // The refine goes on and ends: the pane shows the lines it stored, and they can be edited.
    fs.rmSync(hold);
    await app.waitFor(async () => (shown = await pane()).note === null && shown.del === false, { timeout: 300_000, what: "the refine to end" });
    const refined = stored();
    assert.ok(refined.entries.length > 0);
    assert.deepEqual(shown.lines, refined.entries.map((entry) => entry.text));
    assert.ok(shown.rename.every((disabled) => !disabled));

    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => app.run("return document.querySelector('#main .tr-list .say[contenteditable]') !== null"), { what: "editable lines" });
    await app.run(`const say = document.querySelector('#main .tr-list .say[contenteditable]');
      say.focus();
      say.textContent = arguments[0];
      say.blur();
      return true;`, EDITED);
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => stored().entries[0]?.text === EDITED, { what: "the edit in the meeting's file" });

    // Still there after the page loads again.
    await app.run("location.reload(); return true;");
    await app.waitFor(() => app.run("return document.readyState === 'complete' && document.querySelector('#list .mitem') !== null"), { what: "the page again" });
    await app.press(`#list .mitem[data-id="${id}"]`);
    await app.waitFor(async () => (shown = await pane()).lines[0] === EDITED, { what: "the edited line after the reload" });
    assert.equal(shown.note, null);
    await app.screenshot("refined-edited");
  });

  test("a meeting that ends while a line of another is being typed opens once edit mode is left; its summary offer steps aside for a recording", async () => {
    await app.call("save_settings", { settings: { ...(await app.call("get_settings")), autoSummarize: true } });
    const selected = () => app.run("return document.querySelector('#list .mitem[aria-current=\"page\"]')?.dataset.id ?? null");
    const first = await selected();
    const stored = (id) => JSON.parse(fs.readFileSync(path.join(app.folders.data, "meetings", `${id}.json`), "utf8"));
    const held = () => app.output().split("[test] refine held").length - 1;
    const heldBefore = held();

    await app.call("start_recording");
    await app.window("live");
    await app.waitFor(async () => (await app.text("#status")).startsWith("กำลังฟัง"), { timeout: 180_000, what: "the recording to listen" });
    await speakInto(sound.microphone, Buffer.concat([sentence(0, 5.8), silence(1.5), sentence(6, 15.4)]));
    await app.waitFor(() => app.run("return document.querySelectorAll('#list .row[data-id]').length > 0 && !document.querySelector('#list .row.draft')"), {
      timeout: 180_000,
      what: "the speech in the live window",
    });

    // In the main window, a line of the earlier meeting is being typed when the recording stops.
    await app.window("main");
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => app.run("return document.querySelector('#main .tr-list .say[contenteditable]') !== null"), { what: "editable lines" });
    await app.run(`const say = document.querySelector('#main .tr-list .say[contenteditable]');
      say.focus();
      document.getSelection().collapse(say, say.childNodes.length);
      return true;`);
    await app.type("#main .tr-list .say[contenteditable]", " more");
    const typing = () =>
      app.run(`const say = document.activeElement;
        return {
          meeting: document.querySelector('#list .mitem[aria-current="page"]')?.dataset.id ?? null,
          line: say?.matches('#main .tr-list .say[contenteditable]') ? say.textContent.replace(/\\s+/g, ' ') : null,
        };`);
    assert.deepEqual(await typing(), { meeting: first, line: `${EDITED} more` });
    fs.writeFileSync(hold, "");
    await app.call("stop_recording");
    await app.waitFor(() => held() > heldBefore, { timeout: 180_000, what: "the new meeting's refine to run" });
    await sleep(2000);
    assert.deepEqual(await typing(), { meeting: first, line: `${EDITED} more` });
    await app.screenshot("opened-while-typing");

    // Leaving edit mode saves the line; then the new meeting opens, read-only until its refine is done.
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => stored(first).entries[0].text === `${EDITED} more`, { what: "the typed line in the meeting's file" });
    const next = await app.waitFor(async () => ((await selected()) !== first ? selected() : null), { what: "the new meeting to open" });
    let shown;
    await app.waitFor(async () => (shown = await pane()).note === RUNNING, { what: "the refine's note on the new meeting" });
    fs.rmSync(hold);
    await app.waitFor(async () => (shown = await pane()).note === null && shown.del === false, { timeout: 300_000, what: "the refine to end" });
    assert.deepEqual(shown.lines, stored(next).entries.map((entry) => entry.text));

    // The summary offer after the refine; a recording that starts sends it back to wait until it ends.
    const offered = () => app.run("return document.querySelector('dialog.modal[open] .sum-dialog') !== null");
    await app.waitFor(offered, { what: "the summary offer" });
    await app.call("start_recording");
    await app.waitFor(() => app.run("return document.querySelector('dialog.modal') === null"), { what: "the offer to step aside" });
    await app.screenshot("offer-aside-while-recording");
    await app.call("stop_recording");
    await app.waitFor(offered, { what: "the offer once the recording is over" });
    await app.press('dialog.modal button[value="cancel"]');
  });
});
