// The soak benchmark's summary speaks of the run it had: a short run is not worded as the thirty-minute
// run the summary was first written for.
import assert from "node:assert/strict";
import { test } from "node:test";

import { summaryTable } from "../../bench/soak-figures.mjs";

// A program and one web process sampled once a minute, an idle minute first; the program's memory
// grows a little every minute and it stores six lines a minute; the web process's own memory grows by
// 10 KiB a line, its library pages once.
function run(minutes, { lastRss = 0 } = {}) {
  const samples = [];
  const at = (minute) => (minute === "idle-start" ? -120_000 : minute === "idle" ? -60_000 : minute * 60_000);
  for (const minute of ["idle-start", "idle", ...Array.from({ length: minutes + 1 }, (_, i) => i)]) {
    const n = typeof minute === "number" ? minute : 0;
    const spike = minute === minutes ? lastRss : 0;
    samples.push({ minute, at: at(minute), name: "program", pid: 10, ticks: 3000 + at(minute) / 100, rss: (200 + n + spike) * 1048576, lines: 6 * n, load: 1.5 });
    const own = (30 + 0.06 * n) * 1048576;
    const library = (n >= 20 ? 120 : 117) * 1048576;
    samples.push({ minute, at: at(minute), name: "web", pid: 11, ticks: 1000 + at(minute) / 400, rss: own + library, own, lines: 6 * n, load: 1.5 });
  }
  return summaryTable(samples, { minutes, windows: "shown", ticks: 100, cpuCount: 2 });
}

// The summary's lines (after the per-minute table).
const summaryOf = (text) => `${text.slice(text.indexOf("\nSummary"))}\n`;

test("no run is summarised in minutes it did not have", () => {
  for (const minutes of [1, 3, 10, 12, 30]) {
    const summary = summaryOf(run(minutes));
    const named = [...summary.matchAll(/minutes? (\d+)(?:-(\d+))?|(\d+)-(\d+)\)|in (\d+)-(\d+)|worst (\d+) minutes|last (\d+)/g)].flatMap((match) =>
      match.slice(1).filter(Boolean).map(Number),
    );
    assert.ok(named.length > 0, summary);
    for (const minute of named) assert.ok(minute <= minutes, `minute ${minute} of a ${minutes}-minute run:\n${summary}`);
  }
});

test("each length of run gets the summary's words for it", () => {
  const cases = [
    {
      minutes: 1,
      has: ["Summary (minutes 0-1, the whole run)", "CPU (cores): 0.100 in minutes 0-1, idle 0.100", "grew 1.0 in minutes 0-1\n", "lines stored at the end: 6\n"],
    },
    {
      minutes: 3,
      has: ["Summary (minutes 2-3 against the whole run, 0-3)", "0.100 in minutes 2-3, 0.100 in 0-3 (+0.0 %), idle", "grew 3.0 in minutes 0-3\n", "lines stored at the end: 18\n"],
      lacks: ["worst", "after minute", "last 10", "0-10", "By five minutes"],
    },
    {
      minutes: 30,
      has: [
        "Summary (minutes 5-15 against the last 10, 20-30)",
        "0.100 in minutes 5-15, 0.100 in 20-30 (+0.0 %), worst 10 minutes 0.100, idle",
        "grew 10.0 in minutes 0-10, 10.0 in 20-30, 1.00 a minute after minute 10",
        "lines stored at the end: 180 (120 after minute 10)",
        "program RSS per line after minute 10: 170.7 KiB between its ends, 170.7 KiB as the slope over its 21 samples",
        "own memory (MiB, no library or font pages): 30.0 -> 31.8; 10.2 KiB a stored line after minute 10 (slope)",
        "lines stored: 0-5 30, 5-10 30, 10-15 30, 15-20 30, 20-25 30, 25-30 30\n",
        "  web: 0-5 0.025 (250 ms a line), 5-10 0.025 (250 ms a line), 10-15 0.025 (250 ms a line),",
        "    first quarter, 0-7: 0.025 (250 ms a line); last quarter, 23-30: 0.025 (250 ms a line)",
      ],
    },
  ];
  for (const { minutes, has, lacks = [] } of cases) {
    const summary = summaryOf(run(minutes));
    for (const words of has) assert.ok(summary.includes(words), `"${words}" in the ${minutes}-minute summary:\n${summary}`);
    for (const words of lacks) assert.ok(!summary.includes(words), `no "${words}" in the ${minutes}-minute summary:\n${summary}`);
  }
});

test("a last sample taken during a decode moves the per-line figure between the ends, not the slope", () => {
  const summary = summaryOf(run(30, { lastRss: 12 }));
  assert.ok(summary.includes("program RSS per line after minute 10: 273.1 KiB between its ends, 197.3 KiB as the slope over its 21 samples"), summary);
});
