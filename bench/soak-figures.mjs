// The figures of a soak run (bench/soak.mjs): the per-minute table of every process and the summary,
// worded from the run's own length.
import { execFileSync } from "node:child_process";
import os from "node:os";

export const MiB = 1024 * 1024;
export const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

// CPU in cores between two samples of one process, as text.
export function cores(from, to, ticks = TICKS) {
  if (!from || !to || from.pid !== to.pid) return "  -  ";
  return ((to.ticks - from.ticks) / ticks / ((to.at - from.at) / 1000)).toFixed(3);
}

// The stretches of a run of `minutes` that the summary compares, each [from, to] in minutes of the
// recording: an early one (minutes 5-15 of a long run), the last ten minutes, and the first ten; a
// stretch is at most the run. `span` is the length of the last and the first stretch.
export function stretches(minutes) {
  const span = Math.min(10, minutes);
  return {
    span,
    early: [Math.min(5, Math.max(0, minutes - 1)), Math.min(15, minutes)],
    late: [minutes - span, minutes],
    first: [0, span],
  };
}

const same = (a, b) => a[0] === b[0] && a[1] === b[1];
const range = ([a, b]) => `${a}-${b}`;

// The least-squares slope of y against x over [x, y] points; null without two distinct x.
function leastSquares(points) {
  const n = points.length;
  const mx = points.reduce((sum, [x]) => sum + x, 0) / n;
  const my = points.reduce((sum, [, y]) => sum + y, 0) / n;
  const sxx = points.reduce((sum, [x]) => sum + (x - mx) ** 2, 0);
  return n < 2 || sxx === 0 ? null : points.reduce((sum, [x, y]) => sum + (x - mx) * (y - my), 0) / sxx;
}

// The per-minute table of every process and the summary figures. `samples`: {minute ("idle-start",
// "idle" or the minute of the recording), at, name, pid, ticks, rss, own (the process's own part of
// its RSS, when read), lines, load}.
export function summaryTable(samples, { minutes, windows, talk = "turns", ticks = TICKS, cpuCount = os.cpus().length }) {
  // Helpers that come and go between samples (sandboxes of image decoders) are named, not tabled.
  const seen = [...new Set(samples.map((s) => s.name))];
  const counted = (name) => samples.filter((s) => s.name === name && typeof s.minute === "number").length;
  const processes = seen.filter((name) => counted(name) >= 2);
  const passing = seen.filter((name) => counted(name) < 2);
  const at = (name, minute) => samples.find((s) => s.name === name && s.minute === minute);
  // Average over whole minutes: (a, b] in minutes of the recording.
  const average = (name, a, b) => {
    const from = at(name, a);
    const to = at(name, b);
    return from && to && from.pid === to.pid ? (to.ticks - from.ticks) / ticks / ((to.at - from.at) / 1000) : null;
  };
  const cpu = (name, minute) => (minute === "idle" ? average(name, "idle-start", "idle") : average(name, minute - 1, minute));
  const mib = (s) => (s ? s.rss / MiB : null);
  const f = (value, digits, width) => (value === null || Number.isNaN(value) ? "-" : value.toFixed(digits)).padStart(width);
  const rows = ["idle", ...Array.from({ length: minutes + 1 }, (_, i) => i)];
  const lines = [];
  lines.push(`Soak of the real program, windows ${windows}, talk ${talk}, ${minutes} min of meeting (CPU in cores over the minute before, RSS in MiB)`);
  lines.push(["minute".padStart(6), "lines".padStart(6), "load".padStart(5), ...processes.map((name) => `${name} cpu`.padStart(Math.max(12, name.length + 4)) + "  rss".padStart(7))].join(" "));
  for (const minute of rows) {
    const lineCount = samples.find((s) => s.minute === minute)?.lines ?? null;
    lines.push(
      [
        String(minute).padStart(6),
        f(lineCount, 0, 6),
        f(samples.find((s) => s.minute === minute)?.load ?? null, 1, 5),
        ...processes.map((name) => f(minute === 0 ? null : cpu(name, minute), 3, Math.max(12, name.length + 4)) + f(mib(at(name, minute)), 1, 7)),
      ].join(" "),
    );
  }

  // A run of ten minutes or less has one last stretch, the whole run; a run of a minute, one stretch.
  const { span, early, late, first } = stretches(minutes);
  const whole = span === minutes;
  const lateName = whole ? `the whole run, ${range(late)}` : `the last ${span}, ${range(late)}`;
  const compared = !same(early, late);
  lines.push("");
  lines.push(compared ? `Summary (minutes ${range(early)} against ${lateName})` : `Summary (minutes ${range(late)}, the whole run)`);
  const lineAt = (minute) => samples.find((s) => s.minute === minute)?.lines ?? 0;
  const added = lineAt(minutes) - lineAt(first[1]);
  for (const name of processes) {
    const a = average(name, ...early);
    const b = average(name, ...late);
    let worst = null;
    for (let m = 0; m + span <= minutes; m++) worst = Math.max(worst ?? 0, average(name, m, m + span) ?? 0);
    const growth = (from, to) => (at(name, from) && at(name, to) ? (at(name, to).rss - at(name, from).rss) / MiB : null);
    const cpuWords = compared
      ? `${f(a, 3, 0)} in minutes ${range(early)}, ${f(b, 3, 0)} in ${range(late)}` + (a && b ? ` (${b >= a ? "+" : ""}${f((b / a - 1) * 100, 1, 0)} %)` : "")
      : `${f(b, 3, 0)} in minutes ${range(late)}`;
    // The worst stretch of the last one's length is news only when the run holds more than one.
    const worstWords = whole ? "" : `, worst ${span} minutes ${f(worst, 3, 0)}`;
    const growthWords = same(first, late)
      ? `${f(growth(...first), 1, 0)} in minutes ${range(first)}`
      : `${f(growth(...first), 1, 0)} in minutes ${range(first)}, ${f(growth(...late), 1, 0)} in ${range(late)}`;
    const after10 = minutes > 10 ? `, ${f(growth(10, minutes) / (minutes - 10), 2, 0)} a minute after minute 10` : "";
    lines.push(
      `  ${name}`,
      `    CPU (cores): ${cpuWords}${worstWords}, idle ${f(cpu(name, "idle"), 3, 0)}`,
      `    RSS (MiB): ${f(mib(at(name, 0)), 1, 0)} -> ${f(mib(at(name, minutes)), 1, 0)}; grew ${growthWords}${after10}`,
    );
    // The pages of a library's code come in once, the first time a path of it runs (a window's first
    // hidden block of rows, say); what grows with the lines is the process's own memory.
    const own = samples.filter((s) => s.name === name && typeof s.minute === "number" && s.minute >= first[1] && s.own !== undefined);
    const ownSlope = first[1] < minutes && added > 0 ? leastSquares(own.map((s) => [s.lines, s.own / 1024])) : null;
    if (own.length && at(name, 0)?.own !== undefined && at(name, minutes)?.own !== undefined)
      lines.push(
        `    own memory (MiB, no library or font pages): ${f(at(name, 0).own / MiB, 1, 0)} -> ${f(at(name, minutes).own / MiB, 1, 0)}` +
          (ownSlope === null ? "" : `; ${ownSlope.toFixed(1)} KiB a stored line after minute ${first[1]} (slope)`),
      );
  }
  const program = processes.includes("program") ? "program" : null;
  const from = first[1];
  const loads = samples.filter((s) => typeof s.minute === "number" && s.minute > 0 && s.load !== undefined).map((s) => s.load);
  if (loads.length) lines.push(`  machine load (1-minute average at the samples): mean ${(loads.reduce((x, y) => x + y, 0) / loads.length).toFixed(1)}, highest ${Math.max(...loads).toFixed(1)} on ${cpuCount} cores`);
  if (passing.length) lines.push(`  seen in at most one sample: ${passing.join(", ")}`);
  lines.push(`  lines stored at the end: ${lineAt(minutes)}` + (from < minutes ? ` (${added} after minute ${from})` : ""));
  if (program && from < minutes && added > 0 && at(program, from) && at(program, minutes)) {
    // The memory of a sample taken while a decode holds its buffers stands a few MiB above the others:
    // the slope over every sample says what stays, the two ends alone can be a decode apart.
    const kept = samples.filter((s) => s.name === program && typeof s.minute === "number" && s.minute >= from);
    const slope = leastSquares(kept.map((s) => [s.lines, s.rss / 1024]));
    const ends = ((at(program, minutes).rss - at(program, from).rss) / added) / 1024;
    lines.push(`  program RSS per line after minute ${from}: ${ends.toFixed(1)} KiB between its ends` + (slope === null ? "" : `, ${slope.toFixed(1)} KiB as the slope over its ${kept.length} samples`));
  }
  lines.push(...byFiveMinutes(samples, processes, { minutes, ticks }));
  return lines.join("\n");
}

// Each process's CPU over each five minutes of the recording, and per line stored meanwhile (what a
// line costs, with the work that runs whatever is said); then the first quarter of the run against the
// last: a cost that grows with the meeting shows as a rise between them.
function byFiveMinutes(samples, processes, { minutes, ticks }) {
  const at = (name, minute) => samples.find((s) => s.name === name && s.minute === minute);
  const lineAt = (minute) => samples.find((s) => s.minute === minute)?.lines ?? null;
  const stretch = (name, a, b) => {
    const from = at(name, a);
    const to = at(name, b);
    if (!from || !to || from.pid !== to.pid) return "-";
    const seconds = (to.ticks - from.ticks) / ticks;
    const added = (lineAt(b) ?? 0) - (lineAt(a) ?? 0);
    return `${(seconds / ((to.at - from.at) / 1000)).toFixed(3)} (${added > 0 ? ((seconds * 1000) / added).toFixed(0) : "-"} ms a line)`;
  };
  if (minutes < 5) return [];
  const out = ["", "By five minutes: CPU in cores (and ms of CPU per line stored meanwhile)"];
  const fives = Array.from({ length: Math.floor(minutes / 5) }, (_, i) => [5 * i, 5 * i + 5]);
  out.push(`  lines stored: ${fives.map(([a, b]) => `${range([a, b])} ${(lineAt(b) ?? 0) - (lineAt(a) ?? 0)}`).join(", ")}`);
  const quarter = Math.floor(minutes / 4);
  for (const name of processes)
    out.push(
      `  ${name}: ${fives.map(([a, b]) => `${range([a, b])} ${stretch(name, a, b)}`).join(", ")}`,
      `    first quarter, ${range([0, quarter])}: ${stretch(name, 0, quarter)}; last quarter, ${range([minutes - quarter, minutes])}: ${stretch(name, minutes - quarter, minutes)}`,
    );
  return out;
}
