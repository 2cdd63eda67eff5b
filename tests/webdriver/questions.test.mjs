// A question about a meeting in the real program: typed into the main window, answered through the
// real dispatcher by a stand-in local AI tool (a `claude` on the user's search path), and kept in the
// meeting's file on disk.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, startProgram } from "./harness.mjs";

const skip = missing() ?? false;

const MEETING = {
  id: "desktop-qa1",
  title: "ประชุมงบประมาณ",
  platform: "zoom",
  startedAt: Date.now() - 3_600_000,
  endedAt: Date.now() - 1_800_000,
  status: "ended",
  entries: [
    { id: "0-1", speaker: "ฉัน", text: "ใครจะส่งแผนงบ", t: 0 },
    { id: "k-2", speaker: "คุณเมย์", text: "เมย์ส่งให้วันศุกร์ค่ะ", t: 20000 },
  ],
};
const ANSWER = "- **คุณเมย์** ส่งแผนงบวันศุกร์ [00:20]";

describe("a question in the real program", { skip }, () => {
  let app;
  before(async () => {
    app = await startProgram({ name: "questions" });
  });
  after(async () => {
    await app?.close();
  });

  test("a typed question is answered by the local tool and stored in the meeting's qa", async () => {
    // The stand-in tool keeps the prompt it was given and answers with a fixed text.
    const bin = path.join(app.folders.home, ".local", "bin");
    fs.mkdirSync(bin, { recursive: true });
    const promptFile = path.join(app.folders.home, "prompt.txt");
    fs.writeFileSync(path.join(bin, "claude"), `#!/bin/sh\ncat > '${promptFile}'\nprintf '%s\\n' '${ANSWER}'\n`, { mode: 0o755 });

    await app.window("main");
    const settings = await app.call("get_settings");
    await app.call("save_settings", { settings: { ...settings, summaryEngine: "claude-cli" } });
    await app.call("save_meeting", { meeting: MEETING });
    // The interface in Thai, whatever the machine's locale: the model label and the prompt are Thai.
    await app.run("localStorage.setItem('duvuzav.lang', 'th'); return true;");
    // The page reads the list again when it loads; without a speech model it opens on the Settings view.
    await app.session("POST", "/refresh", {});
    await app.waitFor(() => app.run("return document.querySelector('#setupWarn') !== null && !document.querySelector('#setupWarn').hidden"), {
      what: "the start-up check",
    });
    await app.press("#btnMeetings");
    await app.press(`#list .mitem[data-id="${MEETING.id}"]`);
    await app.waitFor(() => app.run("return document.querySelector('#main .ask-form input')?.checkVisibility() === true"), { what: "the question field" });
    await app.type('#main .ask-form input[name="q"]', "ใครต้องส่งแผน");
    await app.press("#main .ask-form button.send");

    const file = path.join(app.folders.data, "meetings", `${MEETING.id}.json`);
    const stored = await app.waitFor(
      () => {
        const meeting = JSON.parse(fs.readFileSync(file, "utf8"));
        return Array.isArray(meeting.qa) && meeting.qa.length > 0 && meeting;
      },
      { what: "the answer in the meeting's file" },
    );
    assert.equal(stored.qa.length, 1);
    const [item] = stored.qa;
    assert.deepEqual([item.q, item.a, item.model, "action" in item], ["ใครต้องส่งแผน", ANSWER, "Claude Code (ในเครื่อง)", false]);
    assert.equal(typeof item.at, "number");
    assert.deepEqual(stored.entries, MEETING.entries);

    const prompt = fs.readFileSync(promptFile, "utf8");
    assert.ok(prompt.includes("\n\n---\n\nชื่อการประชุม: ประชุมงบประมาณ\n\n<transcript>\n00:00 ฉัน: ใครจะส่งแผนงบ\n00:20 คุณเมย์: เมย์ส่งให้วันศุกร์ค่ะ\n</transcript>\n\nคำถาม: ใครต้องส่งแผน"), prompt);
    assert.ok(prompt.startsWith("คุณเป็นผู้ช่วยที่ตอบคำถามเกี่ยวกับการประชุมหนึ่งครั้ง"), prompt);

    await app.waitFor(async () => (await app.text("#main .qa-item .summary")).includes("ส่งแผนงบวันศุกร์"), { what: "the answer in the pane" });
    assert.equal(await app.text("#main .qa-item .qa-q"), "ใครต้องส่งแผน");
    await app.screenshot("question-answered", "main");
  });
});
