// The refine of a long meeting of a person who mostly listens: the speaker track holds the English
// passage looped without pause, the microphone only the English sentence once every few minutes.
// Each program given is run as `duvuzav --refine` on its own copy of the meeting, pinned to its own
// cores, all at once (so a busy machine slows them alike), with the tiny model of the fixtures under
// the speech models' names and the settings' defaults (language "auto"). Not a test: it prints what
// each run did (refined or not, wall time, lines, the refine's own log lines).
//
//   node bench/refine_listener.mjs [--minutes 60] [--every 5] [--out DIR] NAME=DUVUZAV@CORES ...
//
// e.g. `scripts/dev exec node bench/refine_listener.mjs before=build/base/build/duvuzav@4,5
// after=build/duvuzav@6,7`. Runs inside the build root (the program and the fixtures are there).
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const here = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const fixtures = process.env.DUVUZAV_FIXTURES ?? "/var/cache/duvuzav/fixtures";
const RATE = 16000;
const ID = "desktop-listener";

function options(argv) {
  const given = { minutes: 60, every: 5, out: null, runs: [] };
  for (let i = 0; i < argv.length; i++) {
    const [name, inline] = argv[i].split("=", 2);
    const value = () => inline ?? argv[++i];
    if (name === "--minutes") given.minutes = Number(value());
    else if (name === "--every") given.every = Number(value());
    else if (name === "--out") given.out = path.resolve(value());
    else if (/^[\w-]+=.+@[\d,-]+$/.test(argv[i])) {
      const [, label, program, cores] = argv[i].match(/^([\w-]+)=(.+)@([\d,-]+)$/);
      given.runs.push({ label, program: path.resolve(program), cores });
    } else {
      console.error("usage: node bench/refine_listener.mjs [--minutes N] [--every N] [--out DIR] NAME=DUVUZAV@CORES ...");
      process.exit(2);
    }
  }
  if (!(given.minutes >= 1) || !(given.every > 0) || given.runs.length === 0) {
    console.error("--minutes and --every take positive numbers; name at least one program");
    process.exit(2);
  }
  given.out ??= path.join(here, "build", `refine-listener-${Date.now()}`);
  return given;
}

// The 16-bit samples of a mono WAV file.
function readWav(file) {
  const bytes = fs.readFileSync(file);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString("latin1", at, at + 4) === "data")
      return new Int16Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size));
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

function writeWav(file, samples) {
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "latin1");
  header.writeUInt32LE(36 + samples.length * 2, 4);
  header.write("WAVEfmt ", 8, "latin1");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(RATE, 24);
  header.writeUInt32LE(RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "latin1");
  header.writeUInt32LE(samples.length * 2, 40);
  fs.writeFileSync(file, Buffer.concat([header, Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength)]));
}

function makeTracks(minutes, every) {
  const length = minutes * 60 * RATE;
  const passage = readWav(path.join(fixtures, "en-passage.wav"));
  const sentence = readWav(path.join(fixtures, "en-sentence.wav"));
  const others = new Int16Array(length);
  for (let at = 0; at < length; at += passage.length) others.set(passage.subarray(0, Math.min(passage.length, length - at)), at);
  const mic = new Int16Array(length);
  // Half way into every stretch, so that no answer lies at the very start or end.
  for (let at = (every * 60 * RATE) / 2; at + sentence.length <= length; at += every * 60 * RATE) mic.set(sentence, at);
  return { others, mic };
}

function prepare(folder, tracks) {
  const data = path.join(folder, "data");
  fs.rmSync(folder, { recursive: true, force: true });
  for (const sub of ["audio", "meetings", "models"]) fs.mkdirSync(path.join(data, sub), { recursive: true });
  const models = path.join(data, "models");
  fs.symlinkSync(path.join(fixtures, "ggml-tiny-q8_0.bin"), path.join(models, "ggml-typhoon-whisper-turbo-q5_0.bin"));
  fs.symlinkSync(path.join(fixtures, "ggml-tiny-q8_0.bin"), path.join(models, "ggml-large-v3-turbo-q5_0.bin"));
  fs.symlinkSync(path.join(fixtures, "ggml-silero-v5.1.2.bin"), path.join(models, "ggml-silero-v5.1.2.bin"));
  writeWav(path.join(data, "audio", `${ID}-others.wav`), tracks.others);
  writeWav(path.join(data, "audio", `${ID}-mic.wav`), tracks.mic);
  const meeting = {
    id: ID,
    title: "listener",
    status: "ended",
    entries: [{ id: "0-1", speaker: "ผู้เข้าประชุม", text: "live line", t: 0 }],
  };
  fs.writeFileSync(path.join(data, "meetings", `${ID}.json`), JSON.stringify(meeting, null, 2));
  return data;
}

function refine(run, data) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const child = spawn("taskset", ["-c", run.cores, run.program, "--refine", ID], {
      env: { ...process.env, DUVUZAV_DATA: data },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    child.on("close", (code) => resolve({ code, out, wall: Number(process.hrtime.bigint() - started) / 1e9 }));
  });
}

const opts = options(process.argv.slice(2));
const tracks = makeTracks(opts.minutes, opts.every);
console.log(
  `a ${opts.minutes}-minute meeting: the passage looped on the speaker track, the sentence every ${opts.every} min on the microphone; tiny model, language auto`,
);
const results = await Promise.all(
  opts.runs.map(async (run) => {
    const data = prepare(path.join(opts.out, run.label), tracks);
    const result = await refine(run, data);
    const meeting = JSON.parse(fs.readFileSync(path.join(data, "meetings", `${ID}.json`), "utf8"));
    fs.writeFileSync(path.join(opts.out, `${run.label}.log`), result.out);
    return { run, result, meeting };
  }),
);
for (const { run, result, meeting } of results) {
  console.log(
    `${run.label} (cores ${run.cores}): exit ${result.code}, ${result.wall.toFixed(1)} s wall, refined ${meeting.refined === true}, ${meeting.entries.length} lines`,
  );
  for (const line of result.out.split("\n").filter((l) => l.startsWith("[refine]") || l.startsWith("refined") || l.startsWith("error")))
    console.log(`  ${line}`);
}
