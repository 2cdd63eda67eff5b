// A long meeting in the real program, as a person has it, and what it costs: CPU and memory of the
// program and of each of its web processes once a minute, then the stop (the meeting's end on disk,
// the post-meeting pass and the program's peak memory meanwhile). Not a test: it runs for as long as
// it is told, and prints figures.
//
//   node bench/soak.mjs [--minutes 30] [--windows shown|hidden] [--talk turns|over] [--keep-audio] [--out DIR] [--checkout DIR]
//
// Runs on the machine itself (not inside the build root), as `scripts/dev run` is run by a person:
//   - a desktop session of its own in the build root (tests/host/session-services: Xvfb 1280x720, a
//     PulseAudio server with a null sink as the speaker and a pipe source as the microphone, a session
//     bus), with its own runtime, home, config, data and cache folders, so several runs can go side by side;
//   - the program started with `scripts/dev run` of --checkout (default: this one), settings with
//     `autoStart` on and the tiny model of the fixtures under the speech models' names;
//   - a stand-in meeting app (pacat named zoom, recording from the microphone), which the program
//     detects and records;
//   - two speakers in real time, looped from the speech fixtures: one into the microphone (the pipe
//     source), the other played into the speaker (the null sink, whose monitor is recorded); --talk
//     turns (default): they take turns, a second apart (~9-10 lines a minute); over: the microphone
//     speaks without pause and the speaker talks over it in turns 20 s apart (~14 lines a minute);
//   - --windows shown: the main window with the live meeting open in it (a click on it in the list) and
//     the live window over it; hidden: both closed as a window manager closes them (the main window to
//     the tray, the live window hidden).
// --keep-audio: the setting that keeps a meeting's tracks, so that the same tracks can be refined again
// afterwards (`duvuzav --refine` with DUVUZAV_DATA=DIR/data); the live meeting as it ended is copied to
// DIR/meeting-ended.json.
// One minute of the idle program (main window shown, no meeting) comes first (minute "idle").
// Writes DIR/samples.csv, DIR/samples.json, DIR/summary.txt, the program's log and screenshots;
// DIR defaults to <checkout>/build/soak-<time>-<windows>. Everything it started is ended at the end,
// also on Ctrl+C.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { cores, MiB, summaryTable, TICKS } from "./soak-figures.mjs";

const here = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const RATE = 16000; // the speech fixtures: 16 kHz mono s16le

// --- options -------------------------------------------------------------------------------------------

function options(argv) {
  const given = { minutes: 30, windows: "shown", talk: "turns", keepAudio: false, out: null, checkout: here };
  for (let i = 0; i < argv.length; i++) {
    const [name, inline] = argv[i].split("=", 2);
    const value = () => inline ?? argv[++i];
    if (name === "--minutes") given.minutes = Number(value());
    else if (name === "--windows") given.windows = value();
    else if (name === "--talk") given.talk = value();
    else if (name === "--keep-audio") given.keepAudio = true;
    else if (name === "--out") given.out = path.resolve(value());
    else if (name === "--checkout") given.checkout = path.resolve(value());
    else {
      console.error("usage: node bench/soak.mjs [--minutes N] [--windows shown|hidden] [--talk turns|over] [--keep-audio] [--out DIR] [--checkout DIR]");
      process.exit(2);
    }
  }
  if (!(given.minutes >= 1) || !["shown", "hidden"].includes(given.windows) || !["turns", "over"].includes(given.talk)) {
    console.error("--minutes takes a number of at least 1, --windows shown or hidden, --talk turns or over");
    process.exit(2);
  }
  const stamp = new Date().toISOString().replace(/[-:]/g, "").replace("T", "-").slice(0, 15);
  // Under the checkout: the build root's commands (`scripts/dev exec`) see that folder at the same path.
  given.out ??= path.join(given.checkout, "build", `soak-${stamp}-${given.windows}`);
  if (!given.out.startsWith(given.checkout + "/"))
    throw new Error(`--out must lie inside the checkout (${given.checkout}): the build root sees only that`);
  return given;
}

const opts = options(process.argv.slice(2));
const dev = path.join(opts.checkout, "scripts", "dev");
const buildRoot = process.env.DUVUZAV_ROOT ?? "/var/cache/duvuzav/sid-root";
const fixturesInRoot = process.env.DUVUZAV_FIXTURES ?? "/var/cache/duvuzav/fixtures";
const fixtures = fs.existsSync(path.join(buildRoot, fixturesInRoot)) ? path.join(buildRoot, fixturesInRoot) : fixturesInRoot;
const inRoot = (file) => (fs.existsSync(path.join(buildRoot, file)) ? path.join(buildRoot, file) : file);

const out = opts.out;
const folders = {};
for (const name of ["home", "runtime", "config", "data", "state", "apps", "cache"]) folders[name] = path.join(out, name);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (text) => console.log(`[soak ${new Date().toISOString().slice(11, 19)}] ${text}`);

// --- processes this run started --------------------------------------------------------------------------

// Each in a process group of its own, ended by its group id.
const started = [];
function start(command, args, { env = process.env, logFile, stdin = "ignore" } = {}) {
  const output = logFile ? fs.openSync(logFile, "a") : "ignore";
  const child = spawn(command, args, { env, detached: true, stdio: [stdin, output, output] });
  if (logFile) fs.closeSync(output);
  started.push(child);
  return child;
}
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // ended already
  }
}

// A command inside the build root (its tools: xdotool, pactl, ImageMagick), with these variables.
function inBuildRoot(vars, tool, ...args) {
  const assignments = Object.entries(vars).map(([name, value]) => `${name}=${value}`);
  return new Promise((resolve, reject) =>
    execFile(dev, ["exec", "env", ...assignments, tool, ...args], { encoding: "utf8", maxBuffer: 64 * MiB }, (error, stdout, stderr) =>
      error ? reject(new Error(`${tool} ${args.join(" ")}: ${error.message.trim()} ${stderr.trim()}`)) : resolve(stdout),
    ),
  );
}

// --- /proc ---------------------------------------------------------------------------------------------

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, "latin1");
  } catch {
    return null;
  }
}

// CPU ticks (user + system), start time, parent, RSS, the process's own part of it (what it wrote, not
// the pages of its libraries and fonts) and peak RSS of a process; null once it is gone.
function processInfo(pid) {
  const stat = readProc(pid, "stat");
  const status = readProc(pid, "status");
  if (!stat || !status) return null;
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0);
  const cmdline = (readProc(pid, "cmdline") ?? "").split("\0").filter(Boolean);
  return {
    pid,
    parent: Number(fields[1]),
    ticks: Number(fields[11]) + Number(fields[12]),
    startTicks: Number(fields[19]),
    rss: kib("VmRSS") * 1024,
    own: kib("RssAnon") * 1024,
    peak: kib("VmHWM") * 1024,
    command: path.basename(cmdline[0] ?? stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))),
  };
}

function allProcesses() {
  return fs.readdirSync("/proc").filter((entry) => /^\d+$/.test(entry)).map(Number);
}

// The program: the process of the executable `duvuzav` whose environment names this run's data folder.
function findProgram() {
  const marker = `DUVUZAV_DATA=${folders.data}`;
  for (const pid of allProcesses()) {
    const exe = (() => {
      try {
        return fs.readlinkSync(`/proc/${pid}/exe`);
      } catch {
        return "";
      }
    })();
    if (!/\/duvuzav( \(deleted\))?$/.test(exe)) continue;
    if ((readProc(pid, "environ") ?? "").split("\0").includes(marker)) return pid;
  }
  return null;
}

// The program and everything it started (web, network processes, their helpers), oldest first.
function programTree(root) {
  const infos = allProcesses().map(processInfo).filter(Boolean);
  const children = new Map();
  for (const info of infos) children.set(info.parent, [...(children.get(info.parent) ?? []), info]);
  const tree = [];
  const self = infos.find((info) => info.pid === root);
  if (!self) return tree;
  const queue = [self];
  while (queue.length) {
    const info = queue.shift();
    tree.push(info);
    queue.push(...(children.get(info.pid) ?? []));
  }
  return tree.sort((a, b) => a.startTicks - b.startTicks || a.pid - b.pid);
}

// Names the processes once: "program", then by command in start order ("WebKitWebProcess 1", ...).
// The main window is made before the live window, so the first web process is normally the main
// window's.
const names = new Map();
function nameOf(info, programPid) {
  const key = `${info.pid}:${info.startTicks}`;
  if (!names.has(key)) {
    if (info.pid === programPid) names.set(key, "program");
    else {
      const same = [...names.values()].filter((name) => name.startsWith(`${info.command} `)).length;
      names.set(key, `${info.command} ${same + 1}`);
    }
  }
  return names.get(key);
}

// --- speech -----------------------------------------------------------------------------------------------

function readWav(file) {
  const bytes = fs.readFileSync(file);
  let offset = 12;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString("latin1", offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === "data") return bytes.subarray(offset + 8, Math.min(bytes.length, offset + 8 + size));
    offset += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

// A recording cut into turns of at least `least` seconds, each ending in a pause of the speech.
function turns(pcm, least = 8) {
  const frame = RATE / 50; // 20 ms
  const count = Math.floor(pcm.length / 2 / frame);
  const loud = [];
  for (let f = 0; f < count; f++) {
    let sum = 0;
    for (let i = 0; i < frame; i++) sum += pcm.readInt16LE((f * frame + i) * 2) ** 2;
    loud.push(Math.sqrt(sum / frame) > 300);
  }
  const cuts = [];
  let quiet = 0;
  for (let f = 0; f < count; f++) {
    quiet = loud[f] ? 0 : quiet + 1;
    if (quiet === 15) cuts.push(f - 7); // the middle of a pause of 0.3 s
  }
  const pieces = [];
  let from = 0;
  for (const cut of [...cuts.map((f) => f * frame * 2), pcm.length]) {
    if (cut - from >= least * RATE * 2 || cut === pcm.length) {
      if (cut > from) pieces.push(pcm.subarray(from, cut));
      from = cut;
    }
  }
  return pieces;
}

// Two speakers taking turns, with a second of silence between turns: the next `frames` samples of
// each track (the one not speaking gets silence).
function conversation(first, second) {
  const tracks = [first, second];
  const next = [0, 0];
  let speaker = 0;
  let turn = null;
  let at = 0;
  const gap = RATE; // samples
  let silent = gap;
  return (frames) => {
    const bytes = [Buffer.alloc(frames * 2), Buffer.alloc(frames * 2)];
    let done = 0;
    while (done < frames) {
      if (silent > 0) {
        const take = Math.min(silent, frames - done);
        silent -= take;
        done += take;
        continue;
      }
      if (!turn) {
        turn = tracks[speaker][next[speaker]++ % tracks[speaker].length];
        at = 0;
      }
      const take = Math.min(turn.length / 2 - at, frames - done);
      turn.copy(bytes[speaker], done * 2, at * 2, (at + take) * 2);
      at += take;
      done += take;
      if (at * 2 >= turn.length) {
        turn = null;
        speaker = 1 - speaker;
        silent = gap;
      }
    }
    return bytes;
  };
}

// One speaker on a track of its own: its turns one after another, each followed by `gap` samples of
// silence; the next `frames` samples.
function voice(turns, gap) {
  let next = 0;
  let turn = null;
  let at = 0;
  let silent = 0;
  return (frames) => {
    const bytes = Buffer.alloc(frames * 2);
    let done = 0;
    while (done < frames) {
      if (silent > 0) {
        const take = Math.min(silent, frames - done);
        silent -= take;
        done += take;
        continue;
      }
      turn ??= turns[next++ % turns.length];
      const take = Math.min(turn.length / 2 - at, frames - done);
      turn.copy(bytes, done * 2, at * 2, (at + take) * 2);
      at += take;
      done += take;
      if (at * 2 >= turn.length) {
        turn = null;
        at = 0;
        silent = gap;
      }
    }
    return bytes;
  };
}

// Two speakers talking at once: the first without pause, the second over it in turns 20 s apart.
function overlapping(first, second) {
  const voices = [voice(first, 0), voice(second, 20 * RATE)];
  return (frames) => voices.map((next) => next(frames));
}

// Feeds both tracks at the pace of speech until stopped: the microphone's FIFO and a player's input.
function feed(microphone, player, speech) {
  const startedAt = Date.now();
  let sent = 0;
  let stopped = false;
  const timer = setInterval(() => {
    if (stopped) return;
    const due = Math.floor(((Date.now() - startedAt) * RATE) / 1000) - sent;
    if (due <= 0) return;
    const [mic, speaker] = speech(due);
    sent += due;
    // A stalled reader must not make this process hold the whole meeting.
    if (microphone.writableLength < 10 * RATE * 2) microphone.write(mic);
    if (player.writableLength < 10 * RATE * 2) player.write(speaker);
  }, 100);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

// --- the run ----------------------------------------------------------------------------------------------

let programPid = null;
let stopFeeding = () => {};
let cleaning = null;

async function cleanUp() {
  cleaning ??= (async () => {
    stopFeeding();
    // The program stores what it records when asked to end; then everything else this run started.
    if (programPid && alive(programPid)) {
      process.kill(programPid, "SIGTERM");
      for (let i = 0; i < 600 && alive(programPid); i++) await sleep(100);
      if (alive(programPid)) process.kill(programPid, "SIGKILL");
    }
    for (const child of started) signalGroup(child, "SIGTERM");
    await sleep(1000);
    for (const child of started) signalGroup(child, "SIGKILL");
    // What the program started and left behind (its processes carry its data folder in their environment).
    const marker = `DUVUZAV_DATA=${folders.data}`;
    for (const pid of allProcesses())
      if ((readProc(pid, "environ") ?? "").split("\0").includes(marker))
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // gone
        }
  })();
  return cleaning;
}
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"])
  process.on(signal, () => {
    log(`${signal}: ending what this run started`);
    cleanUp().finally(() => process.exit(130));
  });

async function waitFor(condition, { timeout, what, interval = 200 }) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// Two runs in one checkout would configure and build its program at the same time: the program is
// started by one run at a time.
async function startLock() {
  const lock = path.join(opts.checkout, "build", ".soak-start.lock");
  fs.mkdirSync(path.dirname(lock), { recursive: true });
  for (;;) {
    try {
      fs.mkdirSync(lock);
      fs.writeFileSync(path.join(lock, "pid"), String(process.pid));
      return () => fs.rmSync(lock, { recursive: true, force: true });
    } catch (error) {
      if (error.code !== "EEXIST") throw error;
      let owner = 0;
      try {
        owner = Number(fs.readFileSync(path.join(lock, "pid"), "utf8").trim());
      } catch {
        // just made, or left without its owner
      }
      const young = Date.now() - (fs.statSync(lock, { throwIfNoEntry: false })?.mtimeMs ?? 0) < 5000;
      if (owner ? !alive(owner) : !young) fs.rmSync(lock, { recursive: true, force: true });
      else await sleep(1000);
    }
  }
}

const meetingFile = () => {
  const dir = path.join(folders.data, "meetings");
  const name = fs.existsSync(dir) ? fs.readdirSync(dir).find((entry) => /^desktop-.*\.json$/.test(entry)) : null;
  return name ? path.join(dir, name) : null;
};
const readMeeting = (file) => {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return null; // being replaced
  }
};

async function main() {
  fs.mkdirSync(out, { recursive: true });
  for (const folder of Object.values(folders)) fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  log(`run folder ${out}`);

  // The session: display, sound server, bus.
  const services = path.join(folders.state, "session-services");
  fs.copyFileSync(path.join(here, "tests", "host", "session-services"), services);
  start(dev, ["exec", "env", `XDG_RUNTIME_DIR=${folders.runtime}`, "bash", services, folders.state], {
    logFile: path.join(out, "session.log"),
  });
  const envFile = path.join(folders.state, "env");
  await waitFor(() => fs.existsSync(envFile), { timeout: 120_000, what: "the desktop session" });
  const display = /^DISPLAY=(.*)$/m.exec(fs.readFileSync(envFile, "utf8"))[1];
  const pulse = `unix:${folders.runtime}/pulse/native`;
  const x = (tool, ...args) => inBuildRoot({ DISPLAY: display }, tool, ...args);
  log(`session: display ${display}, sound server ${pulse}`);

  // The data folder: the tiny model under both speech models' names, the voice-activity model, and a
  // detected meeting recorded at once, in English.
  const models = path.join(folders.data, "models");
  fs.mkdirSync(models, { recursive: true });
  fs.copyFileSync(path.join(fixtures, "ggml-tiny-q8_0.bin"), path.join(models, "ggml-typhoon-whisper-turbo-q5_0.bin"));
  fs.symlinkSync("ggml-typhoon-whisper-turbo-q5_0.bin", path.join(models, "ggml-large-v3-turbo-q5_0.bin"));
  fs.copyFileSync(path.join(fixtures, "ggml-silero-v5.1.2.bin"), path.join(models, "ggml-silero-v5.1.2.bin"));
  fs.writeFileSync(path.join(folders.data, "settings.json"), JSON.stringify({ autoStart: true, language: "en", ...(opts.keepAudio && { keepAudio: true }) }));

  // The program, as a person starts it.
  const env = {
    PATH: process.env.PATH,
    HOME: folders.home,
    USER: process.env.USER ?? "root",
    LANG: "th_TH.UTF-8",
    TERM: "dumb",
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${folders.runtime}/bus`,
    XDG_RUNTIME_DIR: folders.runtime,
    XDG_CONFIG_HOME: folders.config,
    XDG_DATA_HOME: path.join(folders.home, ".local", "share"),
    XDG_CACHE_HOME: folders.cache,
    XDG_STATE_HOME: path.join(folders.home, ".local", "state"),
    DUVUZAV_DATA: folders.data,
    DUVUZAV_ROOT: buildRoot,
    // Nothing leaves the machine: the update feed and the cloud point at a closed port.
    DUVUZAV_UPDATE_FEED: "http://127.0.0.1:9/feed",
    DUVUZAV_CLOUD_URL: "http://127.0.0.1:9",
    NO_AT_BRIDGE: "1",
  };
  const unlock = await startLock();
  let mainWindow;
  try {
    start(dev, ["run"], { env, logFile: path.join(out, "program.log") });
    programPid = await waitFor(findProgram, { timeout: 40 * 60_000, what: "the program (building it first)", interval: 1000 });
    log(`program ${programPid}`);
    mainWindow = await waitFor(
      async () => (await x("xdotool", "search", "--onlyvisible", "--name", "^Duvuzav!$").catch(() => "")).trim().split("\n")[0],
      { timeout: 120_000, what: "the main window", interval: 500 },
    );
  } finally {
    unlock();
  }
  const samples = [];
  // The machine's load (1-minute average) beside each sample: on a busy machine the figures are
  // what the program could get, not what it asked for.
  const sample = (minute, lines) => {
    const at = Date.now();
    const load = Number(fs.readFileSync("/proc/loadavg", "latin1").split(" ")[0]);
    for (const info of programTree(programPid))
      samples.push({ minute, at, name: nameOf(info, programPid), pid: info.pid, ticks: info.ticks, rss: info.rss, own: info.own, peak: info.peak, lines, load });
  };

  // A minute of the idle program.
  await sleep(20_000);
  sample("idle-start", 0);
  await sleep(60_000);
  sample("idle", 0);

  // The meeting app starts; the program records it by itself.
  const standIn = path.join(folders.apps, "zoom");
  fs.copyFileSync(inRoot("/usr/bin/pacat"), standIn);
  fs.chmodSync(standIn, 0o755);
  const meetingApp = start(dev, ["exec", "env", `PULSE_SERVER=${pulse}`, standIn, "--record", "--raw"], {
    logFile: path.join(out, "stand-in.log"),
  });
  const player = start(
    dev,
    ["exec", "env", `PULSE_SERVER=${pulse}`, "pacat", "--playback", "--raw", "--format=s16le", `--rate=${RATE}`, "--channels=1", "--device=speaker", "--client-name=soak-speaker"],
    { logFile: path.join(out, "player.log"), stdin: "pipe" },
  );
  player.stdin.on("error", () => {});
  const microphone = fs.createWriteStream(path.join(folders.state, "mic.fifo"));
  microphone.on("error", () => {});
  const speech = (opts.talk === "over" ? overlapping : conversation)(
    turns(readWav(path.join(fixtures, "en-Wikipedia-Ignore_All_Rules.wav"))),
    turns(readWav(path.join(fixtures, "en-passage.wav"))),
  );
  stopFeeding = feed(microphone, player.stdin, speech);
  const meeting = await waitFor(meetingFile, { timeout: 120_000, what: "the detected meeting's file" });
  const t0 = Date.now();
  log(`recording ${path.basename(meeting, ".json")}`);

  // The windows, as a person leaves them for the meeting.
  const liveWindow = await waitFor(
    async () => (await x("xdotool", "search", "--onlyvisible", "--name", "^Duvuzav! Live$").catch(() => "")).trim().split("\n")[0],
    { timeout: 60_000, what: "the live window", interval: 500 },
  );
  await sleep(5000);
  if (opts.windows === "shown") {
    // The meeting at the top of the main window's list (the only one), opened with a click.
    await x("xdotool", "windowraise", mainWindow);
    await x("xdotool", "mousemove", "--window", mainWindow, "--sync", "120", "300", "click", "1");
    await x("xdotool", "mousemove", "--window", mainWindow, "--sync", "640", "700");
    await x("xdotool", "windowraise", liveWindow);
  } else {
    // What a window manager does with a window's close button: the main window goes to the tray, the
    // live window hides.
    for (const window of [mainWindow, liveWindow]) await closeWindow(x, window);
  }
  await sleep(3000);
  await x("import", "-window", "root", path.join(out, "screen-start.png")).catch((error) => log(`no screenshot: ${error.message}`));
  const shownNow = async (window) => /IsViewable/.test(await x("xwininfo", "-id", window).catch(() => ""));
  const windowStates = async () =>
    `main ${(await shownNow(mainWindow)) ? "shown" : "hidden"}, live ${(await shownNow(liveWindow)) ? "shown" : "hidden"}`;
  log(`windows ${opts.windows}: ${await windowStates()}`);

  // Once a minute, from the start of the recording.
  const linesNow = () => readMeeting(meeting)?.entries?.length ?? null;
  let lastLines = 0;
  const recordSample = (minute) => {
    lastLines = linesNow() ?? lastLines;
    sample(minute, lastLines);
  };
  recordSample(0);
  for (let minute = 1; minute <= opts.minutes; minute++) {
    await sleep(Math.max(0, t0 + minute * 60_000 - Date.now()));
    recordSample(minute);
    const now = samples.filter((s) => s.minute === minute);
    const before = new Map(samples.filter((s) => s.minute === minute - 1).map((s) => [s.name, s]));
    log(
      `minute ${minute}, ${lastLines} lines, load ${now[0]?.load}: ` +
        now.map((s) => `${s.name} ${cores(before.get(s.name), s)} cores ${(s.rss / MiB).toFixed(0)} MiB`).join("; "),
    );
    if (minute === 1) await x("import", "-window", "root", path.join(out, "screen-minute-1.png")).catch(() => {});
  }
  const report = `${summaryTable(samples, { minutes: opts.minutes, windows: opts.windows, talk: opts.talk })}\n  windows at the end: ${await windowStates()}`;
  await x("import", "-window", "root", path.join(out, "screen-end.png")).catch(() => {});

  // The stop: the speech ends, then the meeting app.
  stopFeeding();
  microphone.end();
  player.stdin.end();
  await sleep(3000);
  // (the stand-in and the build root's command that started it are one process group)
  const appEnded = Date.now();
  signalGroup(meetingApp, "SIGTERM");
  let peakDuringStop = 0;
  const watchPeak = setInterval(() => {
    peakDuringStop = Math.max(peakDuringStop, processInfo(programPid)?.rss ?? 0);
  }, 250);
  const endedAt = await waitFor(() => readMeeting(meeting)?.status === "ended" && Date.now(), {
    timeout: 10 * 60_000,
    what: "the meeting to end on disk",
    interval: 50,
  });
  const refineStarted = Date.now();
  if (opts.keepAudio) fs.copyFileSync(meeting, path.join(out, "meeting-ended.json"));
  const mark = path.join(folders.data, "audio", `${path.basename(meeting, ".json")}.unrefined`);
  let marked = false;
  const refinedAt = await waitFor(
    () => {
      const there = fs.existsSync(mark);
      marked ||= there;
      return !there && (marked || readMeeting(meeting)?.refined === true) && Date.now();
    },
    { timeout: 90 * 60_000, what: "the post-meeting pass", interval: 100 },
  );
  clearInterval(watchPeak);
  const final = readMeeting(meeting) ?? {};
  const hwm = processInfo(programPid)?.peak ?? 0;
  const stop = [
    "",
    "The stop",
    `  meeting app ended -> "ended" on disk: ${((endedAt - appEnded) / 1000).toFixed(1)} s`,
    `  post-meeting pass ("ended" -> done): ${((refinedAt - refineStarted) / 1000).toFixed(1)} s, refined ${final.refined === true}, ${final.entries?.length ?? "?"} lines after it`,
    `  program memory: peak sampled during the stop ${(peakDuringStop / MiB).toFixed(0)} MiB, VmHWM of the whole run ${(hwm / MiB).toFixed(0)} MiB`,
  ].join("\n");

  const text = `${report}${stop}\n`;
  console.log(`\n${text}`);
  fs.writeFileSync(path.join(out, "summary.txt"), text);
  fs.writeFileSync(
    path.join(out, "samples.json"),
    JSON.stringify({ options: opts, clockTicks: TICKS, recordingStartedAt: t0, samples, stop: { appEnded, endedAt, refinedAt, peakDuringStop, hwm } }, null, 1),
  );
  fs.writeFileSync(
    path.join(out, "samples.csv"),
    [
      "minute,at_ms,process,pid,cpu_ticks,rss_bytes,hwm_bytes,lines,load,own_bytes",
      ...samples.map((s) => [s.minute, s.at, s.name, s.pid, s.ticks, s.rss, s.peak, s.lines, s.load, s.own].join(",")),
    ].join("\n") + "\n",
  );
  log(`written ${path.join(out, "summary.txt")}, samples.csv, samples.json`);
}

// Sends WM_DELETE_WINDOW to an X window, as a window manager does when its close button is pressed.
async function closeWindow(x, window) {
  const script = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]
d = x.XOpenDisplay(None)
if not d: sys.exit("no display")
window = int(sys.argv[1])
e = Event(type=33, send_event=1, display=d, window=window, message_type=x.XInternAtom(d, b"WM_PROTOCOLS", 0), format=32)
e.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.data[1] = 0
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSendEvent(d, window, 0, 0, ctypes.byref(e))
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XSync(d, 0)
`;
  await x("python3", "-c", script, String(window));
}

main()
  .catch((error) => {
    console.error(`[soak] failed: ${error.stack ?? error}`);
    process.exitCode = 1;
  })
  .finally(() => cleanUp());
