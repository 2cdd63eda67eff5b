// Where a recording's sounds land in its tracks on a busy machine, in the real program: a detected meeting
// records a passage fed into the microphone and another played into the speaker, each at the pace it is
// spoken, while busy loops share the program's cores, and with --stalls the sound server stands still now and
// then (SIGSTOP for 0.3, 1 and 1.5 s in turn, every 15 s: the microphone's pipe holds 2 s), as on a machine too busy to run it; after --seconds
// the program is killed (SIGKILL), as a crash would end it. Prints, every few seconds of the recording, how far each track's samples lie from
// the time they were fed (found sample for sample: the tracks keep the fed samples exactly, 16 kHz 16-bit),
// and how long each track is against the time that passed. Not a test: figures to compare two builds.
//
//   scripts/dev exec scripts/test-services node bench/track_time.mjs [--seconds 90] [--busy 4] [--cores 0,1]
//                                                                    [--stalls] [--executable build/duvuzav]
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const seconds = Number(option("seconds", "90"));
const busy = Number(option("busy", "4"));
const cores = option("cores", "0,1");
const stalls = process.argv.includes("--stalls");
process.env.DUVUZAV_EXECUTABLE = path.resolve(option("executable", process.env.DUVUZAV_EXECUTABLE ?? "build/duvuzav"));

const { launchProgram, sleep, waitFor } = await import("../tests/webdriver/harness.mjs");
const { fixtures, placeModels, startSoundServer } = await import("../tests/webdriver/meeting-support.mjs");

const RATE = 16000;
const CHUNK = 320; // 20 ms
const pcm = (name) => fs.readFileSync(path.join(fixtures, name)).subarray(44);
const mic = pcm("en-passage.wav");
const speaker = pcm("en-Wikipedia-Ignore_All_Rules.wav");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-track-time-"));
const sound = await startSoundServer(path.join(work, "pulse"));
const data = path.join(work, "data");
fs.mkdirSync(path.join(data, "models"), { recursive: true, mode: 0o700 });
placeModels(data);
fs.writeFileSync(path.join(data, "settings.json"), JSON.stringify({ autoStart: true, language: "en", autoSummarize: false }));
const app = await launchProgram({
  name: "track-time",
  dataFolder: data,
  group: true,
  env: { OMP_WAIT_POLICY: "PASSIVE", PULSE_SERVER: sound.address },
});
const loops = [];
const children = [];
try {
  // Every thread the program starts later takes the cores of the one that starts it.
  execFileSync("taskset", ["-a", "-p", "-c", cores, String(app.child.pid)], { stdio: "ignore" });
  for (let i = 0; i < busy; i++) loops.push(spawn("taskset", ["-c", cores, "sh", "-c", "while :; do :; done"], { stdio: "ignore" }));

  // A stand-in meeting app that records the microphone: the program records the meeting by itself.
  const zoom = path.join(work, "zoom");
  fs.copyFileSync("/usr/bin/pacat", zoom);
  fs.chmodSync(zoom, 0o755);
  const environment = { ...process.env, PULSE_SERVER: sound.address };
  children.push(spawn(zoom, ["--record", "--raw"], { env: environment, stdio: "ignore" }));
  const meetings = path.join(data, "meetings");
  const file = await waitFor(() => fs.existsSync(meetings) && fs.readdirSync(meetings).find((name) => name.endsWith(".json")), {
    what: "the meeting",
  });
  const id = file.replace(/\.json$/, "");
  const startedAt = JSON.parse(fs.readFileSync(path.join(meetings, file), "utf8")).startedAt;

  // Both voices, 20 ms at a time, each piece written when its last sample is due. The player plays its
  // pieces at its own pace, with a latency of its own: the speaker's figures are read as changes from
  // the first.
  const player = spawn("pacat", ["--playback", "--raw", "--format=s16le", `--rate=${RATE}`, "--channels=1", "--latency-msec=100"], {
    env: environment,
    stdio: ["pipe", "ignore", "ignore"],
  });
  children.push(player);
  const fifo = fs.openSync(sound.microphone, "w");
  await sleep(2000);
  const fedAt = Date.now() + 500;
  const marks = [];
  const server = Number(execFileSync("pgrep", ["-f", path.join(work, "pulse", "default.pa")], { encoding: "utf8" }).trim().split("\n")[0]);
  let stalled = 0;
  // From a process of its own: a write into the microphone's pipe can wait while the server stands still.
  const stall = stalls
    ? setInterval(() => {
        const length = [0.3, 1, 1.5][stalled++ % 3];
        spawn("sh", ["-c", `kill -STOP ${server}; sleep ${length}; kill -CONT ${server}`], { stdio: "ignore" });
      }, 15_000)
    : null;
  for (let piece = 0; fedAt + ((piece + 1) * CHUNK * 1000) / RATE < startedAt + seconds * 1000; piece++) {
    await sleep(Math.max(0, fedAt + ((piece + 1) * CHUNK * 1000) / RATE - Date.now()));
    const from = piece * CHUNK * 2;
    fs.writeSync(fifo, mic.subarray(from % mic.length, (from % mic.length) + CHUNK * 2));
    // The speaker says a second around each mark and nothing in between: a player that ran dry while
    // the server stood still would play everything after it later, which is no fault of the capture.
    if (piece % 250 >= 40 && piece % 250 < 90) player.stdin.write(speaker.subarray(from % speaker.length, (from % speaker.length) + CHUNK * 2));
    if (piece % 250 === 50) marks.push(piece);
  }
  process.kill(-app.child.pid, "SIGKILL");
  const killedAt = Date.now();
  if (stall) clearInterval(stall);
  process.kill(server, "SIGCONT");
  await sleep(500);

  const track = (name) => fs.readFileSync(path.join(data, "audio", `${id}-${name}.tmp.wav`)).subarray(44);
  const tracks = { mic: track("mic"), others: track("others") };
  // Where 0.5 s of the voice fed from `piece` on lies in the track (the best cross-correlation within 3 s
  // of where it was due), in ms after where it was due; the speaker's track went through the sink's
  // resampler, so it is found by likeness, not sample for sample.
  const floats = (bytes) => Float32Array.from(new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length >> 1));
  const offset = (samples, voice, piece) => {
    const from = (piece * CHUNK) % (voice.length >> 1);
    const needle = floats(voice.subarray(from * 2, from * 2 + 16000));
    const due = Math.round(((fedAt - startedAt + (piece * CHUNK * 1000) / RATE) * RATE) / 1000);
    let best = -Infinity;
    let bestAt = -1;
    const score = (at) => {
      let dot = 0;
      let energy = 0;
      for (let i = 0; i < needle.length; i++) {
        dot += needle[i] * samples[at + i];
        energy += samples[at + i] * samples[at + i];
      }
      return energy > 0 ? dot / Math.sqrt(energy) : -Infinity;
    };
    for (let at = Math.max(0, due - 3 * RATE); at < Math.min(samples.length - needle.length, due + 3 * RATE); at += 4) {
      const s = score(at);
      if (s > best) [best, bestAt] = [s, at];
    }
    for (let at = Math.max(0, bestAt - 4); at <= bestAt + 4 && at < samples.length - needle.length; at++) {
      const s = score(at);
      if (s > best) [best, bestAt] = [s, at];
    }
    return bestAt < 0 ? "  lost" : `${(((bestAt - due) * 1000) / RATE).toFixed(0).padStart(5)} ms`;
  };
  const found = { mic: floats(tracks.mic), others: floats(tracks.others) };
  console.log(`machine load ${os.loadavg()[0].toFixed(1)}, ${busy} busy loops on cores ${cores}${stalls ? ", the sound server stalled every 15 s" : ""}, ${process.env.DUVUZAV_EXECUTABLE}`);
  for (const piece of marks)
    console.log(`fed at ${(fedAt - startedAt + (piece * CHUNK * 1000) / RATE) / 1000} s: mic ${offset(found.mic, mic, piece)}, speaker ${offset(found.others, speaker, piece)}`);
  const length = (bytes) => ((bytes.length / 2 / RATE) * 1000).toFixed(0);
  console.log(`killed ${killedAt - startedAt} ms after startedAt: tracks of ${length(tracks.mic)} ms (mic) and ${length(tracks.others)} ms (speaker)`);
} finally {
  for (const child of [...loops, ...children]) child.kill("SIGKILL");
  try {
    process.kill(-app.child.pid, "SIGKILL");
  } catch {}
  await app.close().catch(() => {});
  sound.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
