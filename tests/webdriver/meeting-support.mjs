// What the tests that record a meeting in the real program share: a sound server of the test's own
// (on the shared one, every other program under test would see the test's meeting app and hear its
// speech), speech from the fixtures, and the speech models in place.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { waitFor } from "./harness.mjs";

export const fixtures = process.env.DUVUZAV_FIXTURES ?? "/var/cache/duvuzav/fixtures";
export const PULSEAUDIO = "/usr/bin/pulseaudio";

// 16 kHz mono s16le samples of a WAV fixture (its 44-byte header dropped), from `from` to `to` seconds.
export function samples(name, from, to) {
  const data = fs.readFileSync(path.join(fixtures, name)).subarray(44);
  return data.subarray(Math.round(from * 16000) * 2, Math.min(data.length, Math.round(to * 16000) * 2));
}
export const silence = (seconds) => Buffer.alloc(Math.round(seconds * 16000) * 2);

// A PulseAudio server in `dir`: a null sink as the speaker and a pipe source as the microphone (16 kHz
// mono s16le, fed through `microphone`); `address` is its PULSE_SERVER.
export async function startSoundServer(dir) {
  fs.mkdirSync(path.join(dir, "home"), { recursive: true });
  fs.mkdirSync(path.join(dir, "runtime"), { recursive: true });
  fs.writeFileSync(
    path.join(dir, "default.pa"),
    [
      `load-module module-native-protocol-unix socket=${dir}/native auth-anonymous=1`,
      "load-module module-null-sink sink_name=speaker format=s16le rate=48000 channels=2",
      `load-module module-pipe-source source_name=mic file=${dir}/mic.fifo format=s16le rate=16000 channels=1`,
      "set-default-sink speaker",
      "set-default-source mic",
      "",
    ].join("\n"),
  );
  const home = { HOME: path.join(dir, "home"), XDG_CONFIG_HOME: path.join(dir, "home") };
  const runtime = { PULSE_RUNTIME_PATH: path.join(dir, "runtime"), PULSE_STATE_PATH: path.join(dir, "runtime") };
  const daemon = spawn(
    PULSEAUDIO,
    ["-n", "-F", path.join(dir, "default.pa"), "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit", `--log-target=file:${dir}/log`],
    { env: { ...process.env, ...home, ...runtime }, stdio: "ignore" },
  );
  const address = `unix:${dir}/native`;
  const server = { address, microphone: path.join(dir, "mic.fifo"), stop: () => daemon.kill() };
  try {
    await waitFor(
      () => {
        if (daemon.exitCode !== null) throw new Error(`pulseaudio ended: ${fs.readFileSync(path.join(dir, "log"), "utf8")}`);
        execFileSync("pactl", ["info"], { env: { ...process.env, PULSE_SERVER: address }, stdio: "ignore", timeout: 5000 });
        return true;
      },
      { what: "the test's sound server" },
    );
  } catch (error) {
    server.stop();
    throw error;
  }
  return server;
}

// The tiny model under the Thai and the English model's names, and the voice-activity model: nothing is
// downloaded, and a recording starts at once.
export function placeModels(data) {
  const models = path.join(data, "models");
  for (const model of ["ggml-typhoon-whisper-turbo-q5_0.bin", "ggml-large-v3-turbo-q5_0.bin"])
    fs.copyFileSync(path.join(fixtures, "ggml-tiny-q8_0.bin"), path.join(models, model));
  fs.copyFileSync(path.join(fixtures, "ggml-silero-v5.1.2.bin"), path.join(models, "ggml-silero-v5.1.2.bin"));
}
