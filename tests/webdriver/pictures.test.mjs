// The README's pictures, taken from the real program in Thai: the main window with a summarised
// meeting and its transcript (seeded data), the Settings view, and the live window while a recording
// started from the record button hears speech through the test microphone.
//
// The pictures are test artifacts (build/test-artifacts/webdriver/pictures). To refresh the committed
// ones, run this test with DUVUZAV_PICTURES set to the folder to write them to (see README.md).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, speakInto, startProgram } from "./harness.mjs";

const fixtures = process.env.DUVUZAV_FIXTURES ?? "/var/cache/duvuzav/fixtures";
const microphone = process.env.DUVUZAV_TEST_MIC_FIFO;
const pictures = process.env.DUVUZAV_PICTURES;

const skip = missing() ?? false;
// The live picture needs the test's PulseAudio microphone and the speech fixtures.
const noRecording = () => {
  if (!microphone || !fs.existsSync(microphone)) return "no test microphone (DUVUZAV_TEST_MIC_FIFO)";
  if (!fs.existsSync(path.join(fixtures, "en-passage.wav"))) return `no speech fixtures in ${fixtures}`;
  return false;
};

const ME = "ฉัน";
const OTHER = "นภา";
const MEETING = {
  id: "desktop-pictures1",
  title: "แผนแคมเปญสงกรานต์",
  platform: "meet",
  status: "summarized",
  // Wednesday 8 April 2026, 10:00 in Bangkok; 24 minutes.
  startedAt: Date.UTC(2026, 3, 8, 3, 0),
  endedAt: Date.UTC(2026, 3, 8, 3, 24),
};
// [speaker, text, minutes:seconds into the meeting]
const LINES = [
  [ME, "สวัสดีครับคุณนภา วันนี้ขอสรุปแผนแคมเปญสงกรานต์ให้จบในครึ่งชั่วโมงนะครับ", "0:05"],
  [OTHER, "ได้ค่ะ ตอนนี้ร่างโพสต์ลงโซเชียลเสร็จแล้วสามชิ้น รอรูปจากทีมออกแบบอย่างเดียว", "0:14"],
  [ME, "ทีมออกแบบบอกว่าจะส่งรูปได้วันพุธนี้ ทันไหมครับ", "1:02"],
  [OTHER, "ทันค่ะ ถ้าได้รูปวันพุธ เราตั้งเวลาโพสต์แรกได้วันศุกร์ที่สิบเอ็ด", "1:09"],
  [ME, "เรื่องงบโฆษณา เดิมตั้งไว้ห้าหมื่นบาท ผมคิดว่าพอสำหรับสองสัปดาห์แรก", "4:30"],
  [OTHER, "เห็นด้วยค่ะ แต่อยากกันไว้หนึ่งหมื่นสำหรับโพสต์ที่คนสนใจมาก จะได้เพิ่มงบได้ทันที", "4:41"],
  [ME, "ดีครับ งั้นแบ่งเป็นสี่หมื่นตามแผน และหนึ่งหมื่นเป็นงบสำรอง", "5:20"],
  [OTHER, "อีกเรื่องคือส่วนลดหน้าร้าน ลูกค้าถามกันเยอะว่าปีนี้มีโปรโมชันไหม", "9:45"],
  [ME, "ให้ส่วนลดสิบห้าเปอร์เซ็นต์เหมือนปีที่แล้ว ตั้งแต่วันที่สิบถึงสิบหกเมษายน", "10:12"],
  [OTHER, "ได้ค่ะ เดี๋ยวนภาทำป้ายหน้าร้านและแจ้งพนักงานขายทุกสาขาเอง", "10:30"],
  [ME, "ผมจะคุยกับฝ่ายบัญชีเรื่องเบิกงบให้เสร็จภายในวันจันทร์", "18:05"],
  [OTHER, "แล้วนัดคุยกันอีกทีวันพฤหัสหน้า ดูยอดของสัปดาห์แรกนะคะ", "22:40"],
];
const SUMMARY = `## ภาพรวม
ตกลงแผนแคมเปญสงกรานต์: โพสต์แรกวันศุกร์ที่ 11 เมษายน งบโฆษณา 50,000 บาท (สำรอง 10,000) และส่วนลดหน้าร้าน 15% วันที่ 10–16 เมษายน

## สิ่งที่ต้องทำต่อ (Action Items)
- [x] **ฉัน**: ถามวันส่งรูปกับทีมออกแบบ
- [ ] **นภา**: ตั้งเวลาโพสต์แรก (ศุกร์ 11 เม.ย.)
- [ ] **นภา**: ทำป้ายหน้าร้านและแจ้งพนักงานขายทุกสาขา
- [ ] **ฉัน**: เบิกงบกับฝ่ายบัญชี (ภายในวันจันทร์)

## เรื่องที่ยังค้าง / ต้องตัดสินใจ
- ใช้งบสำรองกับโพสต์ไหน ดูจากยอดสัปดาห์แรก (นัดคุยวันพฤหัสหน้า)`;
// Two earlier meetings, so the list looks like a week of use.
const EARLIER = [
  { id: "desktop-pictures2", title: "คุยงานกับลูกค้าร้านกาแฟ", platform: "zoom", day: 7, hour: 7, minutes: 41,
    lines: [[OTHER, "ลูกค้าอยากได้เมนูใหม่ขึ้นหน้าแรกก่อนสิ้นเดือน"], [ME, "ได้ครับ ผมส่งแบบร่างให้ดูวันศุกร์"]] },
  { id: "desktop-pictures3", title: "ประชุมทีมประจำสัปดาห์", platform: "teams", day: 6, hour: 2, minutes: 35,
    lines: [[ME, "สัปดาห์นี้ใครติดงานอะไรบ้างครับ"], [OTHER, "รอใบเสนอราคาจากโรงพิมพ์อยู่ค่ะ"]] },
];

const at = (clock) => {
  const [minutes, seconds] = clock.split(":").map(Number);
  return (minutes * 60 + seconds) * 1000;
};

function seededMeeting() {
  return {
    ...MEETING,
    entries: LINES.map(([speaker, text, clock], i) => ({ id: `p${i}`, speaker, text, t: at(clock) })),
    summary: SUMMARY,
    summaryModel: "Claude",
    summaries: { general: { text: SUMMARY, model: "Claude", at: MEETING.endedAt + 60_000 } },
  };
}

function earlierMeeting({ id, title, platform, day, hour, minutes, lines }) {
  const startedAt = Date.UTC(2026, 3, day, hour, 0);
  return {
    id, title, platform, status: "ended", startedAt, endedAt: startedAt + minutes * 60_000,
    entries: lines.map(([speaker, text], i) => ({ id: `e${i}`, speaker, text, t: i * 6000 })),
  };
}

// 16 kHz mono s16le samples of a WAV fixture (its 44-byte header dropped), from `from` to `to` seconds.
function samples(name, from = 0, to = Infinity) {
  const data = fs.readFileSync(path.join(fixtures, name)).subarray(44);
  return data.subarray(Math.round(from * 16000) * 2, Math.min(data.length, Math.round(to * 16000) * 2));
}
const silence = (seconds) => Buffer.alloc(Math.round(seconds * 16000) * 2);


// Writes the picture where the README's pictures are refreshed from, made smaller when ImageMagick is
// there (lossless: the colour type and the compression only).
function keep(file) {
  if (!pictures) return;
  fs.mkdirSync(pictures, { recursive: true });
  const target = path.join(pictures, path.basename(file));
  try {
    execFileSync("magick", [file, "-strip", "-define", "png:compression-level=9", "-define", "png:compression-filter=5", target]);
  } catch {
    fs.copyFileSync(file, target);
  }
}

describe("the README's pictures", { skip }, () => {
  let app;
  const picture = async (name, label) => {
    await app.run("await document.fonts.ready; await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300)));");
    const file = await app.screenshot(name, label);
    keep(file);
    return file;
  };

  before(async () => {
    const zone = fs.existsSync("/usr/share/zoneinfo/Asia/Bangkok") ? { TZ: "Asia/Bangkok" } : {};
    app = await startProgram({ name: "pictures", env: { ...zone, OMP_WAIT_POLICY: "PASSIVE" } });
    // The tiny model under the Thai and the English model's names: nothing is downloaded, and the
    // program opens on the meetings, not on its setup check.
    const models = path.join(app.folders.data, "models");
    for (const model of ["ggml-typhoon-whisper-turbo-q5_0.bin", "ggml-large-v3-turbo-q5_0.bin"])
      fs.copyFileSync(path.join(fixtures, "ggml-tiny-q8_0.bin"), path.join(models, model));
    fs.copyFileSync(path.join(fixtures, "ggml-silero-v5.1.2.bin"), path.join(models, "ggml-silero-v5.1.2.bin"));
    await app.window("main");
    for (const meeting of EARLIER) await app.call("save_meeting", { meeting: earlierMeeting(meeting) });
    await app.call("save_meeting", { meeting: seededMeeting() });
    await app.session("POST", "/refresh", {});
    await app.waitFor(() => app.run(`return document.querySelector('#list .mitem[data-id="${MEETING.id}"]')?.checkVisibility() === true`), {
      what: "the seeded meeting in the list",
    });
  });
  after(async () => {
    await app?.close();
  });

  test("the main window shows the summarised meeting and its transcript", async () => {
    await app.press(`#list .mitem[data-id="${MEETING.id}"]`);
    // The heading as the page holds it: WebDriver's element text reads a box cut at two lines as empty.
    await app.waitFor(async () => (await app.run("return document.querySelector('#main .m-head .title')?.textContent")) === MEETING.title, { what: "the meeting's pane" });
    const shown = await app.run(`return {
      tasks: [...document.querySelectorAll('#main .summary li.task')].map((item) => [item.textContent.trim(), item.querySelector('input').checked]),
      rows: [...document.querySelectorAll('#main .tr-list [data-ix] .say')].map((say) => say.textContent),
      count: document.querySelector('#main .tr-head .count').textContent,
    }`);
    assert.equal(shown.tasks.length, 4);
    assert.deepEqual(shown.tasks[0], ["ฉัน: ถามวันส่งรูปกับทีมออกแบบ", true]);
    assert.deepEqual(shown.rows, LINES.map(([, text]) => text));
    assert.equal(shown.count, "12 ข้อความ");
    // The window is not tall enough for the whole pane: it shows the action items at the top and the
    // transcript below them (the title is in the list).
    await app.run(`const heading = [...document.querySelectorAll('#main .summary h1, #main .summary h2, #main .summary h3')]
        .find((element) => element.textContent.startsWith('สิ่งที่ต้องทำต่อ'));
      heading.scrollIntoView({ block: 'start' });
      const scroller = heading.closest('.main');
      scroller.scrollTop -= 12;`);
    assert.ok(await app.run("return document.querySelector('#main .tr-list [data-ix=\"2\"]').getBoundingClientRect().bottom < innerHeight"), "the transcript is out of sight");
    await picture("main");
  });

  test("the Settings view", async () => {
    await app.press("#btnSettings");
    await app.waitFor(() => app.run("return document.querySelector('#settings').checkVisibility() && document.querySelector('#settings').textContent.trim().length > 0"), {
      what: "the Settings view",
    });
    await picture("settings");
    await app.press("#btnMeetings");
  });

  test("the live window while a recording hears speech", async (t) => {
    if (noRecording()) return t.skip(noRecording());
    // English: the tiny model that stands in for the Thai one hears synthetic Thai as nonsense.
    await app.call("save_settings", { settings: { ...(await app.call("get_settings")), language: "en" } });
    await app.press("#btnRec");
    await app.window("live");
    // The model loads before the program listens; speech before that would be lost.
    await app.waitFor(async () => (await app.text("#status")).startsWith("กำลังฟัง"), { timeout: 180_000, what: "the recording to listen" });
    // Three sentences with pauses between them, spoken in real time as a microphone would deliver them.
    const sentences = [[0, 5.8], [6, 15.4], [15.6, 20.2]].map(([from, to]) => Buffer.concat([samples("en-passage.wav", from, to), silence(1.5)]));
    await speakInto(microphone, Buffer.concat([silence(0.5), ...sentences, silence(1)]));
    const heard = () =>
      app.run(`return {
        rows: [...document.querySelectorAll('#list .row[data-id]')].map((row) => [row.querySelector('.who').textContent, row.querySelector('.say').textContent]),
        drafts: document.querySelectorAll('#list .row.draft').length,
        status: document.querySelector('#status').textContent,
      }`);
    let last;
    const text = () => last.rows.map(([, said]) => said).join(" ");
    // Done when the last sentence ("... keep each one brief.") is a line and nothing is half heard.
    await app.waitFor(async () => (last = await heard()).drafts === 0 && /brief/i.test(text()), {
      timeout: 180_000,
      what: "the speech in the live window",
    }).catch((error) => assert.fail(`${error.message}; shown: ${JSON.stringify(last)}`));
    assert.deepEqual(new Set(last.rows.map(([speaker]) => speaker)), new Set([ME]));
    assert.match(text(), /planning meeting/i);
    await picture("live");
    await app.press("#btnStop");
    await app.window("main");
    await app.waitFor(() => app.run("return !document.querySelector('#btnRec').classList.contains('recording')"), {
      timeout: 120_000,
      what: "the recording to end",
    });
  });
});
