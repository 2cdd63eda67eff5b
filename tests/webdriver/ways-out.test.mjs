// Every way out of the program, as a person (or their desktop) ends it while it records or works on a
// meeting after its end: the tray's quit, SIGTERM, Ctrl+C or a closing terminal (SIGINT, SIGHUP to the
// whole process group, also under nohup), a logout (the session bus gone and every process of the
// session sent SIGTERM, or the display gone first), a quit while a stop stores its meeting, while the
// refine after a stop runs, and while the start-up's refines run with one waiting its turn; a quit in
// the first second of a recording, before its speaker output delivered a sample, a quit whose stop
// never returns (a sound server that does not answer) and one whose stop is caught in a write that never
// ends (a disk that stopped answering). Beside them, a refine that fails after a stop (its speech model
// gone): the recording stays for the next start.
//
// The program runs again and again on one data folder, each start the next start of the case before:
// a detected meeting is recorded from a stand-in meeting app, and the program is ended the case's way.
// Each time it must end with 0, the meeting stored "ended" with every line it showed and both tracks
// whole, nothing of its work after the meeting counted against it, and the windows answering until the
// program closes them (a test hook calls into both pages every so often); the next start must finish
// that work (refine, tracks gone). A recording in which nothing was said leaves nothing behind: no
// meeting, no track, no mark, after the quit or at the latest after the next start.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { launchProgram, missing, sleep, speakInto, waitFor } from "./harness.mjs";
import { PULSEAUDIO, fixtures, placeModels, samples, silence, startSoundServer } from "./meeting-support.mjs";

const PACAT = "/usr/bin/pacat";
const DBUS_DAEMON = "/usr/bin/dbus-daemon";
const FLOCK = "/usr/bin/flock";
const skip =
  missing() ??
  (!fs.existsSync(PULSEAUDIO) || !fs.existsSync(PACAT)
    ? "no pulseaudio"
    : !fs.existsSync(DBUS_DAEMON) || !fs.existsSync(FLOCK)
      ? "no dbus-daemon or flock"
      : !fs.existsSync(path.join(fixtures, "en-passage.wav"))
        ? `no speech fixtures in ${fixtures}`
        : false);

const PING_MS = 150;
// Every live decode waits this long, as on a busy machine: a quit finds one under way.
const DECODE_HOLD_MS = 1500;
const QUIT = "ออกจากโปรแกรม";
const TRAY_MENU = "/org/ayatana/NotificationItem/app_duvuzav_desktop/Menu";

const lines = (text, pattern) => text.split("\n").filter((line) => line.includes(pattern));
// However it is ended, the program ends within this (its own bound is 10 s).
const ENDS_WITHIN_MS = 60_000;
const pings = (text, label) => lines(text, `[test] ping ${label} answered`).length;

// A session bus of the test's own, where the tray's menu is found as a panel finds it.
async function startBus(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const address = `unix:path=${dir}/bus`;
  const daemon = spawn(DBUS_DAEMON, ["--session", "--nofork", "--nopidfile", `--address=${address}`], { stdio: "ignore" });
  await waitFor(() => fs.existsSync(`${dir}/bus`), { what: "the session bus" });
  return { address, stop: () => daemon.kill() };
}

function gdbus(bus, ...args) {
  return execFileSync("gdbus", ["call", "--session", ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus },
    encoding: "utf8",
    timeout: 10_000,
    stdio: ["ignore", "pipe", "pipe"],
  });
}

// Clicks the tray menu's item with this label, as the panel does when the person clicks it.
function clickTray(bus, label) {
  const names = gdbus(bus, "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
    "org.freedesktop.DBus.ListNames").match(/':\d+\.\d+'/g).map((name) => name.slice(1, -1));
  for (const name of names) {
    let layout;
    try {
      layout = gdbus(bus, "--dest", name, "--object-path", TRAY_MENU, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]");
    } catch {
      continue;
    }
    const item = new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`).exec(layout);
    if (!item) continue;
    gdbus(bus, "--dest", name, "--object-path", TRAY_MENU, "--method", "com.canonical.dbusmenu.Event", "--", item[1], "clicked", "<0>", "0");
    return;
  }
  throw new Error(`no tray item "${label}"`);
}

// A disk that stopped answering, for the writes of one file of the program: another process holds the
// advisory lock that each write of it takes on its temporary file ("<name>.json.tmp"), as a write
// waiting on such a disk would. Resolves once the lock is held; `kill` lets go.
async function holdWrites(file) {
  const temporary = file.replace(/\.[^./]*$/, "") + ".json.tmp";
  const holder = spawn(FLOCK, ["--exclusive", temporary, "sh", "-c", "echo held; exec sleep 600"], {
    stdio: ["ignore", "pipe", "ignore"],
    detached: true,
  });
  let said = "";
  holder.stdout.on("data", (chunk) => (said += chunk));
  await waitFor(() => said.includes("held"), { what: `the lock on ${temporary}` });
  // The lock's holder and the command it runs, which shares it.
  return {
    kill: () => {
      try {
        process.kill(-holder.pid, "SIGKILL");
      } catch {
        // gone already
      }
    },
  };
}

// Whether both of a meeting's temporary tracks are whole: each a WAV whose header counts what it holds.
function wholeTracks(data, id) {
  for (const track of ["mic", "others"]) {
    const file = path.join(data, "audio", `${id}-${track}.tmp.wav`);
    if (!fs.existsSync(file)) return `no ${track} track`;
    const bytes = fs.readFileSync(file);
    if (bytes.length <= 44 || bytes.readUInt32LE(4) !== bytes.length - 8 || bytes.readUInt32LE(40) !== bytes.length - 44)
      return `${track} track of ${bytes.length} bytes says ${bytes.readUInt32LE(40)} and ${bytes.readUInt32LE(4)}`;
  }
  return null;
}

// A temporary track's length in milliseconds (16 kHz mono 16-bit after its header).
const trackMs = (data, id, track) =>
  Math.floor(((fs.statSync(path.join(data, "audio", `${id}-${track}.tmp.wav`)).size - 44) * 1000) / 32000);
const meetingFile = (data, id) => path.join(data, "meetings", `${id}.json`);
const trackFiles = (data, id) =>
  fs.readdirSync(path.join(data, "audio")).filter((name) => name.startsWith(`${id}-`) || name.startsWith(`${id}.`));
const mark = (data, id) => {
  const file = path.join(data, "audio", `${id}.unrefined`);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : null;
};
const meeting = (data, id) => JSON.parse(fs.readFileSync(path.join(data, "meetings", `${id}.json`), "utf8"));

describe("every way out of the program", { skip }, () => {
  let work;
  let sound;
  let bus;
  let data;
  let meetingApp;
  let hold;
  // Meetings the last run left to the next start, and those of them in which nothing was said.
  let pending = [];
  let pendingGone = [];

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-ways-out-"));
    sound = await startSoundServer(path.join(work, "pulse"));
    bus = await startBus(path.join(work, "session"));
    // A detected meeting starts recording at once, in English (which the tiny model knows); no summary
    // is offered after a refine.
    data = path.join(work, "data");
    fs.mkdirSync(path.join(data, "models"), { recursive: true, mode: 0o700 });
    placeModels(data);
    fs.writeFileSync(path.join(data, "settings.json"), JSON.stringify({ autoStart: true, language: "en", autoSummarize: false }));
    // A stand-in meeting app: pacat, named like Zoom, recording from the microphone.
    meetingApp = path.join(work, "zoom");
    fs.copyFileSync(PACAT, meetingApp);
    fs.chmodSync(meetingApp, 0o755);
    hold = path.join(work, "hold-refine");
  });
  after(() => {
    sound?.stop();
    bus?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  // Starts the program on the shared data folder. What the run before left is refined now, unless
  // the refines are held; then the program answers from both windows.
  async function start(name, { nohup = false, sessionBus = bus, holdRefines = false, decodeHold = DECODE_HOLD_MS, env = {} } = {}) {
    if (holdRefines) fs.writeFileSync(hold, "");
    else fs.rmSync(hold, { force: true });
    const app = await launchProgram({
      name: `ways-out-${name}`,
      dataFolder: data,
      group: true,
      nohup,
      env: {
        OMP_WAIT_POLICY: "PASSIVE",
        PULSE_SERVER: sound.address,
        DBUS_SESSION_BUS_ADDRESS: sessionBus.address,
        DUVUZAV_TEST_PING: String(PING_MS),
        DUVUZAV_TEST_DECODE_HOLD: String(decodeHold),
        DUVUZAV_TEST_ANSWER: "live-started=get_live",
        DUVUZAV_TEST_HOLD_REFINE: hold,
        ...env,
      },
    });
    app.exited = new Promise((resolve) => app.child.once("exit", (code, signal) => resolve({ code, signal })));
    await waitFor(() => pings(app.output(), "main") > 0 && pings(app.output(), "live") > 0, { what: "the windows to answer" });
    if (!holdRefines) {
      // The next start finishes the work the last one left.
      for (const id of pending) {
        await waitFor(() => app.output().includes(`[test] event refine-done {"id":"${id}"`), { what: `the refine of ${id}` });
        await waitFor(() => !mark(data, id), { what: `the mark of ${id} to go` });
        assert.equal(wholeTracks(data, id), "no mic track", `the tracks of ${id} stay`);
        assert.ok(meeting(data, id).entries.length > 0, `${id} has no lines`);
      }
      pending = [];
      for (const id of pendingGone) {
        await waitFor(() => app.output().includes(`[test] event refine-done {"id":"${id}"`), { what: `the refine of ${id}` });
        assert.ok(!fs.existsSync(meetingFile(data, id)), `${id}, in which nothing was said, is still there`);
        assert.deepEqual(trackFiles(data, id), [], `what is left of ${id}`);
      }
      pendingGone = [];
    }
    return app;
  }

  // Records a meeting from the stand-in until a line is shown (`shown: false`: until a decode waits);
  // the meeting's id.
  async function record(app, { shown = true } = {}) {
    const before = lines(app.output(), "[test] event live-started").length;
    app.zoom = spawn(meetingApp, ["--record", "--raw"], { env: { ...process.env, PULSE_SERVER: sound.address }, stdio: "ignore" });
    await waitFor(() => lines(app.output(), "[test] event live-started").length > before, { what: "the recording to start" });
    const started = lines(app.output(), "[test] event live-started").at(-1);
    const id = /"meetingId":"([^"]+)"/.exec(started)[1];
    await waitFor(() => app.output().includes('"state":"listening"'), { what: "the recording to listen" });
    await speakInto(sound.microphone, Buffer.concat([silence(0.5), samples("en-passage.wav", 0, 6), silence(1.5)]));
    if (shown) await waitFor(() => app.output().includes("[test] event transcript {"), { what: "a line shown" });
    else await waitFor(() => app.output().includes("[test] decode held for"), { what: "a held decode" });
    return id;
  }

  // Ends the program with `end` and checks how it ended: code 0, every call into the windows answered
  // (calls keep being answered while it ends, unless the display went), the meeting stored with every
  // line shown and whole tracks, nothing counted against the meetings left to the next start.
  async function endAndCheck(app, { end, id, leaves = [], windows = true, attempts = 0, unheard = false, unended = false }) {
    const begun = { main: pings(app.output(), "main"), live: pings(app.output(), "live") };
    const at = Date.now();
    await end(app);
    const ended = await Promise.race([app.exited, sleep(ENDS_WITHIN_MS).then(() => null)]);
    const exitedAt = Date.now();
    assert.ok(ended, `the program did not end within ${ENDS_WITHIN_MS} ms`);
    const { code, signal } = ended;
    const took = Date.now() - at;
    app.zoom?.kill();
    const output = app.output();
    await app.close();

    assert.deepEqual({ code, signal }, { code: 0, signal: null }, "the exit");
    const failures = output.split("\n").filter((line) => /\[webview\] script failed|\[test\] ping \w+ failed/.test(line));
    if (windows) assert.deepEqual(failures, [], "calls into the windows failed");
    if (windows && took > 4 * PING_MS)
      assert.ok(pings(output, "main") > begun.main && pings(output, "live") > begun.live, "no answer while it ended");
    assert.deepEqual(lines(output, "not a WAV file"), [], "a track could not be read");
    if (unheard) {
      // Removed at once when nothing reached its tracks; else the next start finds it holds no speech.
      if (fs.existsSync(meetingFile(data, id))) {
        assert.deepEqual(mark(data, id)?.attempts, 0, `${id} is left to the next start`);
        pendingGone.push(id);
      } else {
        assert.deepEqual(trackFiles(data, id), [], `what is left of ${id}`);
      }
      return;
    }
    if (id) {
      const stored = meeting(data, id);
      const shown = lines(output, "[test] event transcript {").length;
      const removed = lines(output, "[test] event transcript-remove ").length;
      assert.equal(stored.entries.length, shown - removed, "every line shown is stored");
      assert.equal(wholeTracks(data, id), null);
      // Both tracks keep the meeting's time: as long as each other, and never longer than the time that
      // passed; an ended meeting ends where they end.
      const [mic, others] = ["mic", "others"].map((track) => trackMs(data, id, track));
      const seen = `tracks of ${mic} ms (mic) and ${others} ms (speaker), ${exitedAt - stored.startedAt} ms from the start to the exit`;
      assert.ok(Math.abs(mic - others) <= 50, seen);
      assert.ok(Math.max(mic, others) <= exitedAt - stored.startedAt + 50, seen);
      if (!unended) assert.ok(Math.abs(stored.endedAt - stored.startedAt - Math.max(mic, others)) <= 1, `${seen}; endedAt at ${stored.endedAt - stored.startedAt} ms`);
      if (unended) {
        // Neither marked nor ended: the next start takes it up as a recording cut off.
        assert.equal(stored.status, "live");
        assert.equal(mark(data, id), null, "a mark");
        pending.push(id);
      } else {
        assert.equal(stored.status, "ended");
        assert.equal(typeof stored.endedAt, "number");
      }
    }
    for (const left of [unended ? null : id, ...leaves].filter(Boolean)) {
      const counted = left === id ? attempts : 0;
      assert.deepEqual(mark(data, left)?.attempts, counted, `the work after ${left} is left to the next start, ${counted} counted`);
      if (!pending.includes(left)) pending.push(left);
    }
  }

  // Sends a signal to each process of the program (as a session's end does), not only to its group.
  const everyProcess = (app, signal) => {
    for (const pid of app.processes()) {
      try {
        process.kill(pid, signal);
      } catch {
        // ended meanwhile
      }
    }
  };
  const toGroup = (signal) => (app) => process.kill(-app.child.pid, signal);
  const pactl = (...args) =>
    execFileSync("pactl", args, { env: { ...process.env, PULSE_SERVER: sound.address, LC_ALL: "C" }, timeout: 10_000 });

  const cases = [
    { name: "the tray's quit", end: () => clickTray(bus.address, QUIT) },
    { name: "SIGTERM", end: (app) => process.kill(app.child.pid, "SIGTERM") },
    { name: "SIGINT to the group", end: toGroup("SIGINT") },
    { name: "SIGHUP to the group", end: toGroup("SIGHUP") },
    {
      name: "SIGHUP to the group under nohup, then SIGINT",
      nohup: true,
      end: async (app) => {
        process.kill(-app.child.pid, "SIGHUP");
        // Ignored: the program records on, and its windows with it.
        const answered = pings(app.output(), "main");
        await sleep(2000);
        assert.equal(app.child.exitCode, null, "the program ended at SIGHUP");
        assert.ok(pings(app.output(), "main") > answered, "no answer after SIGHUP");
        process.kill(-app.child.pid, "SIGINT");
      },
    },
    {
      // A session of its own, whose bus goes away as the session ends; every process is told to end.
      name: "a logout: the session bus goes and every process gets SIGTERM",
      ownBus: true,
      end: (app) => {
        app.bus.stop();
        everyProcess(app, "SIGTERM");
      },
    },
    {
      name: "a logout where the display goes first",
      windows: false,
      end: async (app) => {
        app.display.kill();
        await sleep(300);
        everyProcess(app, "SIGTERM");
      },
    },
    {
      // The speaker output's monitor delivers nothing yet (its sink is suspended, as an idle one is), and
      // the program is ended as soon as the recording has started: its speaker track holds no sample of
      // the device, only the silence that stands for the time it gave nothing (or a header alone).
      name: "a quit in the first second of a recording",
      unheard: true,
      record: async (app) => {
        pactl("suspend-sink", "speaker", "1");
        app.zoom = spawn(meetingApp, ["--record", "--raw"], { env: { ...process.env, PULSE_SERVER: sound.address }, stdio: "ignore" });
        await waitFor(() => app.output().includes("[test] event live-started"), { what: "the recording to start" });
        return /"meetingId":"([^"]+)"/.exec(lines(app.output(), "[test] event live-started").at(-1))[1];
      },
      end: (app) => process.kill(app.child.pid, "SIGTERM"),
      after: () => pactl("suspend-sink", "speaker", "0"),
    },
    {
      // The sound server never answers the stop of the capture: the program ends within its bound all
      // the same, the meeting stored as the stop would have stored it.
      name: "a quit whose stop never returns",
      env: { DUVUZAV_TEST_HOLD_STOPS: "1" },
      end: async (app) => {
        process.kill(app.child.pid, "SIGTERM");
        await waitFor(() => app.output().includes("[test] stop held"), { what: "the stop to be held" });
      },
    },
    {
      // The quit's stop is caught in the mark's write: the program ends within its bound all the same;
      // the meeting keeps every line shown and whole tracks.
      name: "a quit whose stop is caught in a write that never ends",
      unended: true,
      end: async (app) => {
        app.heldWrites = await holdWrites(path.join(data, "audio", `${app.meetingId}.unrefined`));
        process.kill(app.child.pid, "SIGTERM");
      },
    },
    {
      // The meeting app ends: the detector stops the recording, whose live decodes lag far behind.
      name: "a quit while a stop stores its meeting",
      shown: false,
      decodeHold: 40_000,
      end: async (app) => {
        app.zoom.kill();
        await waitFor(() => app.output().includes("[test] event live-stopping"), { what: "the stop", timeout: 60_000 });
        process.kill(app.child.pid, "SIGTERM");
      },
    },
    {
      // The start-up's refine of the meeting before is held, and so is the refine after this one's stop.
      name: "a quit during the refine after a stop, and during the start-up's refine",
      holdRefines: true,
      end: async (app) => {
        app.zoom.kill();
        await waitFor(() => lines(app.output(), "[test] refine held").length >= 2, { what: "both refines held", timeout: 60_000 });
        clickTray(bus.address, QUIT);
      },
    },
    {
      // The two meetings left before: the newer one's refine is held, the older one waits its turn.
      name: "a quit during the start-up's refines, one waiting its turn",
      holdRefines: true,
      record: false,
      end: async (app) => {
        await waitFor(() => app.output().includes("[test] refine held"), { what: "the first refine held" });
        process.kill(-app.child.pid, "SIGTERM");
      },
    },
  ];

  // Takes the speech models away until `restore` is called.
  const models = ["ggml-typhoon-whisper-turbo-q5_0.bin", "ggml-large-v3-turbo-q5_0.bin"];
  const removeModels = () => models.forEach((model) => fs.renameSync(path.join(data, "models", model), path.join(work, model)));
  const restoreModels = () =>
    models.forEach((model) => fs.existsSync(path.join(work, model)) && fs.renameSync(path.join(work, model), path.join(data, "models", model)));
  cases.push({
    // The refine after the stop cannot load its model: it fails, counts, and keeps the tracks and the
    // mark; the next start, with the model back, finishes it.
    name: "a refine that fails after a stop",
    attempts: 1,
    end: async (app) => {
      removeModels();
      app.zoom.kill();
      await waitFor(() => app.output().includes(`[test] event refine-done {"id":"${app.meetingId}","refined":false}`), {
        what: "the refine to fail",
        timeout: 60_000,
      });
      assert.equal(wholeTracks(data, app.meetingId), null, "the tracks after the failed refine");
      clickTray(bus.address, QUIT);
    },
    after: restoreModels,
  });

  for (const c of cases) {
    test(c.name, async () => {
      const left = [...pending];
      let sessionBus = bus;
      if (c.ownBus) sessionBus = await startBus(path.join(work, `session-${Date.now()}`));
      const app = await start(c.name.replace(/\W+/g, "-"), {
        nohup: c.nohup,
        sessionBus,
        holdRefines: c.holdRefines,
        decodeHold: c.decodeHold,
        env: c.env,
      });
      app.bus = sessionBus;
      try {
        const id = c.record === false ? null : c.record ? await c.record(app) : await record(app, { shown: c.shown !== false });
        app.meetingId = id;
        // Held refines leave the meetings before them to the next start too.
        await endAndCheck(app, {
          end: c.end,
          id,
          leaves: c.holdRefines ? left : [],
          windows: c.windows !== false,
          attempts: c.attempts,
          unheard: c.unheard,
          unended: c.unended,
        });
      } finally {
        app.heldWrites?.kill();
        app.zoom?.kill();
        await app.close();
        if (c.ownBus) sessionBus.stop();
        c.after?.();
      }
    });
  }

  test("the next start finishes what every way out left", async () => {
    assert.ok(pending.length > 0, "nothing was left to this start");
    const app = await start("last");
    await endAndCheck(app, { end: () => clickTray(bus.address, QUIT) });
  });
});
