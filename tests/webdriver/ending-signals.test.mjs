// Signals that the program handles (Ctrl+C, a closing terminal) or ignores (a hang-up under nohup)
// reach its whole process group, its windows' web processes too. The program, in a group of its own,
// records a detected meeting; its decodes are held (a test hook), so storing it at the end takes a
// while. Meanwhile a test hook calls into both windows' pages every quarter second, as the program's
// events do: every call must be answered until the program has closed its windows, and the program
// ends with 0, leaving no process behind.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { launchProgram, missing, sleep, speakInto, waitFor } from "./harness.mjs";
import { PULSEAUDIO, fixtures, placeModels, samples, silence, startSoundServer } from "./meeting-support.mjs";

const PACAT = "/usr/bin/pacat";
const skip =
  missing() ??
  (!fs.existsSync(PULSEAUDIO) || !fs.existsSync(PACAT)
    ? "no pulseaudio"
    : !fs.existsSync(path.join(fixtures, "en-passage.wav"))
      ? `no speech fixtures in ${fixtures}`
      : false);

// Long enough that the meeting is still being stored well after the last signal.
const DECODE_HOLD_MS = 3000;
const PING_MS = 250;

const cases = [
  { name: "SIGINT to the group", signals: ["SIGINT"] },
  { name: "SIGHUP to the group", signals: ["SIGHUP"] },
  { name: "SIGHUP to the group under nohup, then SIGINT", nohup: true, signals: ["SIGHUP", "SIGINT"] },
];

const pings = (text, label) => text.split("\n").filter((line) => line.includes(`[test] ping ${label} answered`)).length;

describe("signals to the program's process group", { skip }, () => {
  let work;
  let sound;
  let data;
  let meetingApp;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-ending-signals-"));
    sound = await startSoundServer(path.join(work, "pulse"));
    // A detected meeting starts recording at once, in English (which the tiny model knows).
    data = path.join(work, "data");
    fs.mkdirSync(path.join(data, "models"), { recursive: true });
    placeModels(data);
    fs.writeFileSync(path.join(data, "settings.json"), JSON.stringify({ autoStart: true, language: "en" }));
    // A stand-in meeting app: pacat, named like Zoom, recording from the microphone.
    meetingApp = path.join(work, "zoom");
    fs.copyFileSync(PACAT, meetingApp);
    fs.chmodSync(meetingApp, 0o755);
  });
  after(() => {
    sound?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  for (const { name, nohup = false, signals } of cases) {
    test(name, async () => {
      const app = await launchProgram({
        name: `ending-signals-${signals.join("-")}${nohup ? "-nohup" : ""}`,
        data,
        group: true,
        nohup,
        env: {
          OMP_WAIT_POLICY: "PASSIVE",
          PULSE_SERVER: sound.address,
          DUVUZAV_TEST_PING: String(PING_MS),
          DUVUZAV_TEST_DECODE_HOLD: String(DECODE_HOLD_MS),
          DUVUZAV_TEST_ANSWER: "live-started=get_live",
        },
      });
      let zoom;
      try {
        const exited = new Promise((resolve) => app.child.once("exit", (code, signal) => resolve({ code, signal })));
        await waitFor(() => pings(app.output(), "main") > 0 && pings(app.output(), "live") > 0, { what: "the windows to answer" });

        zoom = spawn(meetingApp, ["--record", "--raw"], { env: { ...process.env, PULSE_SERVER: sound.address }, stdio: "ignore" });
        await waitFor(() => app.output().includes("[test] event live-started"), { what: "the recording to start" });
        await waitFor(() => app.output().includes('"state":"listening"'), { what: "the recording to listen" });
        await speakInto(sound.microphone, Buffer.concat([silence(0.5), samples("en-passage.wav", 0, 6)]));
        await waitFor(() => app.output().includes("[test] decode held for"), { what: "a held decode" });

        for (const [index, signal] of signals.entries()) {
          const before = { main: pings(app.output(), "main"), live: pings(app.output(), "live") };
          process.kill(-app.child.pid, signal);
          if (index < signals.length - 1) {
            // Ignored: the program records on, and its windows with it.
            await sleep(3000);
            assert.equal(app.child.exitCode, null, `the program ended at ${signal}`);
            assert.ok(!app.output().includes(`[app] ${signal} received`), `${signal} was not ignored`);
          } else {
            await waitFor(() => app.output().includes(`[app] ${signal} received: ending`), { what: `${signal} to be handled` });
            // The meeting is still being stored: the windows answer meanwhile.
            await waitFor(() => pings(app.output(), "main") > before.main + 2 || app.child.exitCode !== null, {
              what: "calls into the windows",
            });
          }
          const now = app.output();
          assert.ok(pings(now, "main") > before.main && pings(now, "live") > before.live, `no answer after ${signal}`);
        }

        const { code, signal } = await exited;
        const output = app.output();
        const failures = output.split("\n").filter((line) => /\[webview\] script failed|\[test\] ping \w+ failed/.test(line));
        assert.deepEqual(failures, [], "calls into the windows failed");
        assert.deepEqual({ code, signal }, { code: 0, signal: null });
      } finally {
        zoom?.kill();
        await app.close();
      }
    });
  }
});
