// A meeting that records, as a person meets it in the real program: a stand-in meeting app (pacat under
// Zoom's name, recording from the microphone) is detected and recorded while speech comes in; in the
// main window the person tries to edit the meeting's lines, rename a speaker and delete the meeting;
// then the recording is stopped. The meeting on disk is whole and ended, with every line that was heard
// and the title given meanwhile.
//
// The program and the stand-in use a sound server of this test's own: on the shared one, every other
// program under test would see the stand-in as a meeting to record, and speech would reach them too.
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

const TITLE = "ประชุมที่ตั้งชื่อระหว่างจด";
// Why the lines cannot be edited nor the meeting deleted.
const LOCKED = "กำลังบันทึกอยู่ แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อบันทึกจบ";

const sentence = (from, to) => Buffer.concat([silence(0.5), samples("en-passage.wav", from, to), silence(1.5)]);

describe("a live meeting in the main window", { skip }, () => {
  let app;
  let work;
  let sound;
  let standIn;
  let file;
  const meetingsDir = () => path.join(app.folders.data, "meetings");
  const stored = () => JSON.parse(fs.readFileSync(file, "utf8"));

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-live-meeting-"));
    sound = await startSoundServer(path.join(work, "pulse"));
    app = await startProgram({ name: "live-meeting", env: { OMP_WAIT_POLICY: "PASSIVE", PULSE_SERVER: sound.address } });
    placeModels(app.folders.data);
    await app.window("main");
    // English speech for the tiny model; the pages stay Thai.
    await app.call("save_settings", { settings: { ...(await app.call("get_settings")), language: "en" } });
  });
  after(async () => {
    standIn?.kill();
    await app?.close();
    sound?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  // What a shown window repaints while it records, in the real web view: its dots follow the page's one
  // pulse level (no animation runs), and a box that scrolls has the page's own scrollbar, which takes
  // room, not an overlay one that fades in and out, frame by frame, on every scroll.
  const steadyPainting = () =>
    app.run(`const box = document.createElement('div');
      box.style.cssText = 'overflow: scroll; width: 50px; height: 50px; position: fixed';
      document.body.append(box);
      const scrollbar = box.offsetWidth - box.clientWidth;
      box.remove();
      return { pulse: document.documentElement.dataset.pulse !== undefined, animations: document.getAnimations().length, scrollbar };`);

  test("lines cannot be edited nor the meeting deleted while it records; it ends whole with every line", async () => {
    // The meeting app starts and takes the microphone.
    const appDir = path.join(work, "Zoom");
    fs.mkdirSync(appDir);
    fs.copyFileSync(PACAT, path.join(appDir, "zoom"));
    fs.chmodSync(path.join(appDir, "zoom"), 0o755);
    standIn = spawn(path.join(appDir, "zoom"), ["--record", "--raw", path.join(work, "zoom.raw")], {
      env: { ...process.env, PULSE_SERVER: sound.address },
      stdio: "ignore",
    });

    file = await app.waitFor(
      () => {
        const name = fs.readdirSync(meetingsDir()).find((entry) => /^desktop-.*\.json$/.test(entry));
        return name && path.join(meetingsDir(), name);
      },
      { what: "the detected meeting's file" },
    );
    const id = path.basename(file, ".json");
    await app.window("live");
    await app.waitFor(async () => (await app.text("#status")).startsWith("กำลังฟัง"), { timeout: 180_000, what: "the recording to listen" });
    await speakInto(sound.microphone, sentence(0, 5.8));
    await app.waitFor(() => stored().entries?.length > 0, { timeout: 180_000, what: "a first line in the meeting's file" });

    // The main window shows the meeting as it records.
    await app.window("main");
    await app.run("window.__DUVUZAV__.window.show(); return true;");
    await app.press("#btnMeetings");
    await app.press(`#list .mitem[data-id="${id}"]`);
    await app.waitFor(() => app.run("return document.querySelector('#main .live-note') !== null && document.querySelector('#main .tr-list .row') !== null"), {
      what: "the live meeting's pane",
    });
    const tools = await app.run(`return {
      del: document.querySelector('#main [data-act="del"]').disabled,
      rename: [...document.querySelectorAll('#main .tr-list .who')].every((button) => button.disabled),
    }`);
    assert.deepEqual(tools, { del: true, rename: true });
    assert.deepEqual(await steadyPainting(), { pulse: true, animations: 0, scrollbar: 10 });

    // Clicks that get past the disabled tools: no question, no delete, no rename.
    await app.run(`for (const button of document.querySelectorAll('#main [data-act="del"], #main .tr-list .who')) button.disabled = false;
      document.querySelector('#main .tr-list .who').click();
      document.querySelector('#main [data-act="del"]').click();
      return true;`);
    await app.waitFor(() => app.run("return document.querySelector('.toast')?.textContent === arguments[0]", LOCKED), { what: "the reason the meeting stays" });
    assert.equal(await app.run("return document.querySelector('dialog.modal') === null"), true);
    assert.ok(fs.existsSync(file));

    // Edit mode: the title takes a new name; the lines stay read-only.
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => app.run("return document.querySelector('#main h1.title[contenteditable]') !== null"), { what: "the title to be editable" });
    assert.equal(await app.run("return document.querySelectorAll('#main .tr-list [contenteditable]').length"), 0);
    await app.run(`const title = document.querySelector('#main h1.title');
      title.focus();
      title.textContent = arguments[0];
      title.blur();
      return true;`, TITLE);
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => stored().title === TITLE, { what: "the title in the meeting's file" });

    // More speech; then the live window's lines are all heard.
    await speakInto(sound.microphone, Buffer.concat([sentence(6, 15.4), sentence(15.6, 20.2)]));
    await app.window("live");
    let heard;
    await app.waitFor(
      async () => {
        heard = await app.run(`return {
          rows: [...document.querySelectorAll('#list .row[data-id]')].map((row) => [row.dataset.id, row.querySelector('.say').textContent]),
          drafts: document.querySelectorAll('#list .row.draft').length,
        }`);
        return heard.drafts === 0 && heard.rows.length >= 2;
      },
      { timeout: 180_000, what: "the speech in the live window" },
    );
    assert.deepEqual(await steadyPainting(), { pulse: true, animations: 0, scrollbar: 10 });

    // Stop: the file is read as soon as it says "ended", before the post-meeting pass rewrites lines.
    await app.press("#btnStop");
    let ended;
    await app.waitFor(
      () => {
        const meeting = stored();
        if (meeting.status === "ended") ended = meeting;
        return ended;
      },
      { timeout: 120_000, interval: 20, what: "the meeting to end on disk" },
    );
    assert.equal(ended.id, id);
    assert.equal(ended.title, TITLE);
    assert.equal(ended.platform, "zoom");
    assert.ok(Number.isInteger(ended.startedAt) && ended.startedAt > Date.now() - 3_600_000, `startedAt ${ended.startedAt}`);
    assert.ok(Number.isInteger(ended.endedAt) && ended.endedAt >= ended.startedAt, `endedAt ${ended.endedAt}`);
    assert.ok(!ended.refined, "read after the post-meeting pass");
    const lines = new Map(ended.entries.map((entry) => [entry.id, entry.text]));
    for (const [lineId, text] of heard.rows) assert.equal(lines.get(lineId), text, `line ${lineId}`);
  });
});
