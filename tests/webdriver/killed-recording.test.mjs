// A recording cut off by `kill -9` while the speech model is busy: on a machine too busy to keep up a
// decode can take many seconds, and what was captured meanwhile must already be in the track files
// when the process dies. The program's decodes are held (a test hook) and speech is fed into its
// microphone at the pace it is spoken; the kill comes while a decode is held. What reached the
// microphone's track is measured against what was fed.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { executable, missing, sleep, startProgram, waitFor } from "./harness.mjs";
import { PULSEAUDIO, fixtures, placeModels, samples, silence, startSoundServer } from "./meeting-support.mjs";

const skip =
  missing() ??
  (!fs.existsSync(PULSEAUDIO)
    ? "no pulseaudio"
    : !fs.existsSync(path.join(fixtures, "en-passage.wav"))
      ? `no speech fixtures in ${fixtures}`
      : false);

const HOLD_MS = 60_000; // longer than the test: the decode is still held at the kill
const KILL_AFTER_MS = 8_000; // of the held decode
const BYTES_PER_SECOND = 32_000; // 16 kHz mono 16-bit, in the fifo and in the track

// Writes the samples into the microphone's pipe at the pace they would be spoken, counting in
// `fed.bytes` what the pipe took so far, until the samples end or `fed.stop` is set.
async function feed(microphone, pcm, fed) {
  const CHUNK = 3200 * 2; // 0.2 s
  const fifo = await fs.promises.open(microphone, "w");
  try {
    const start = Date.now();
    for (let offset = 0; offset < pcm.length && !fed.stop; offset += CHUNK) {
      const { bytesWritten } = await fifo.write(pcm.subarray(offset, offset + CHUNK));
      fed.bytes += bytesWritten;
      await sleep(Math.max(0, start + ((offset + CHUNK) / BYTES_PER_SECOND) * 1000 - Date.now()));
    }
  } finally {
    await fifo.close();
  }
}

// The program's own process (not the driver's, nor the web view's), found by its executable and its
// data folder.
function programPid(app) {
  const exe = fs.realpathSync(executable);
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== exe) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(app.marker)) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

describe("a recording killed while a decode is held", { skip }, () => {
  let app;
  let work;
  let sound;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-killed-recording-"));
    sound = await startSoundServer(path.join(work, "pulse"));
    app = await startProgram({
      name: "killed-recording",
      env: { OMP_WAIT_POLICY: "PASSIVE", PULSE_SERVER: sound.address, DUVUZAV_TEST_DECODE_HOLD: String(HOLD_MS) },
    });
    placeModels(app.folders.data);
    await app.window("main");
    await app.call("save_settings", { settings: { ...(await app.call("get_settings")), language: "en" } });
  });
  after(async () => {
    await app?.close();
    sound?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test("the tracks on disk reach within a second of what was captured", async () => {
    const { meetingId } = await app.call("start_recording");
    await app.waitFor(async () => (await app.call("get_live")).recording?.status?.state === "listening", {
      timeout: 180_000,
      what: "the recording to listen",
    });

    // Speech, fed until the kill; every sample of it is captured (the pipe gives nothing while idle).
    const fed = { bytes: 0, stop: false };
    const feeding = feed(sound.microphone, Buffer.concat([silence(0.5), samples("en-passage.wav", 0, 40)]), fed);
    await waitFor(() => app.output().includes("[test] decode held for"), { what: "a held decode" });
    await sleep(KILL_AFTER_MS);
    const pid = programPid(app);
    assert.ok(pid, "the program's process");
    process.kill(pid, "SIGKILL");
    const fedAtKill = fed.bytes;
    const killedAt = Date.now();
    fed.stop = true;
    await feeding.catch(() => {});
    await waitFor(() => !fs.existsSync(`/proc/${pid}`), { what: "the program to die" });

    const meeting = JSON.parse(fs.readFileSync(path.join(app.folders.data, "meetings", `${meetingId}.json`), "utf8"));
    assert.equal(meeting.status, "live");
    const track = (name) => fs.statSync(path.join(app.folders.data, "audio", `${meetingId}-${name}.tmp.wav`)).size - 44;
    const mic = track("mic");
    const others = track("others");
    const lost = (fedAtKill - mic) / BYTES_PER_SECOND;
    // The speaker output's monitor runs from the capture's start, which follows `startedAt` closely;
    // with nothing playing, this test's speaker (a null sink) hands its audio over in blocks of up to
    // 2 s, so that track is measured more loosely.
    const othersLost = (killedAt - meeting.startedAt) / 1000 - others / BYTES_PER_SECOND;
    console.log(
      `fed ${(fedAtKill / BYTES_PER_SECOND).toFixed(2)} s, microphone track ${(mic / BYTES_PER_SECOND).toFixed(2)} s: ` +
        `lost ${lost.toFixed(2)} s; speaker track lost about ${othersLost.toFixed(2)} s`,
    );
    assert.ok(lost <= 1.0, `the microphone track lost ${lost.toFixed(2)} s of what was fed`);
    assert.ok(othersLost <= 3, `the speaker track lost about ${othersLost.toFixed(2)} s`);
  });
});
