// The meetings workspace in the real program: a stored meeting summarized through the dispatcher by a
// local AI tool (a stand-in `claude` on the search path), then exported to Markdown. (Printing cannot be
// done under automation: print.test.mjs prints in a normal start.)
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, startProgram } from "./harness.mjs";

const skip = missing() ?? false;

const ID = "desktop-seeded1";
const AUTOMATIC_TITLE = "Zoom 14/12 09:30";
const LINES = [
  ["ฉัน", "สวัสดีครับ วันนี้คุยเรื่องงบประมาณไตรมาสสาม"],
  ["ผู้เข้าประชุม", "ฝ่ายขายขอเพิ่มงบโฆษณาอีกสองแสน"],
  ["ฉัน", "ตกลง ส่งแผนภายในวันศุกร์"],
];
// What the stand-in answers: a title line, then the summary.
const ANSWER_TITLE = "แผนงบประมาณไตรมาสสาม";
const ANSWER_BODY = "## ภาพรวม\n- ฝ่ายขายขอเพิ่มงบโฆษณา\n\n## งานที่ต้องทำ\n- [ ] **ฉัน**: ส่งแผนภายในวันศุกร์";

// A `claude` that keeps its arguments and the prompt it was given, and answers like the real tool.
function standIn(folder) {
  const tool = path.join(folder, "claude");
  fs.writeFileSync(
    tool,
    `#!/bin/sh
printf '%s\\n' "$@" > "${folder}/args"
cat > "${folder}/prompt"
cat <<'ANSWER'
ชื่อเรื่อง: ${ANSWER_TITLE}

${ANSWER_BODY}
ANSWER
`,
    { mode: 0o755 },
  );
}

describe("the meetings workspace in the program", { skip }, () => {
  let app;
  let tools;
  const stored = () => JSON.parse(fs.readFileSync(path.join(app.folders.data, "meetings", `${ID}.json`), "utf8"));
  // The pane's heading as the page holds it: WebDriver's element text reads a box cut at two lines as empty.
  const heading = () => app.run("return document.querySelector('#main .m-head .title')?.textContent");

  before(async () => {
    tools = fs.mkdtempSync(path.join(os.tmpdir(), "duvuzav-tools-"));
    standIn(tools);
    app = await startProgram({ name: "workspace", env: { PATH: `${tools}:${process.env.PATH}` } });
    await app.window("main");
    const settings = await app.call("get_settings");
    await app.call("save_settings", { settings: { ...settings, summaryEngine: "claude-cli" } });
    const start = Date.now() - 3600_000;
    await app.call("save_meeting", {
      meeting: {
        id: ID,
        title: AUTOMATIC_TITLE,
        platform: "zoom",
        status: "ended",
        startedAt: start,
        endedAt: start + 600_000,
        entries: LINES.map(([speaker, text], i) => ({ id: `l${i}`, speaker, text, t: i * 4000 })),
      },
    });
    // The page reads the list again when it loads; without a speech model it opens on the Settings view.
    await app.session("POST", "/refresh", {});
    await app.waitFor(() => app.run("return document.querySelector('#setupWarn') !== null && !document.querySelector('#setupWarn').hidden"), {
      what: "the start-up check",
    });
    await app.press("#btnMeetings");
    await app.waitFor(() => app.run(`return document.querySelector('#list .mitem[data-id="${ID}"]')?.checkVisibility() === true`), {
      what: "the seeded meeting in the list",
    });
  });
  after(async () => {
    await app?.close();
    if (tools) fs.rmSync(tools, { recursive: true, force: true });
  });

  test("a summary by the local tool lands on disk: summaries.general, the summary and the title from its title line", async () => {
    await app.press(`#list .mitem[data-id="${ID}"]`);
    await app.waitFor(async () => (await heading()) === AUTOMATIC_TITLE, { what: "the pane" });
    await app.press('#main .m-actions [data-act="sum"]');
    await app.waitFor(async () => (await app.text("dialog.modal .sum-row")).includes("Claude Code"), { what: "the summarize dialog" });
    await app.press('dialog.modal button[value="ok"]');
    await app.waitFor(() => stored().status === "summarized", { what: "the summarized meeting on disk" });

    const meeting = stored();
    assert.equal(meeting.title, ANSWER_TITLE);
    assert.equal(meeting.summary, ANSWER_BODY);
    assert.equal(meeting.summaries.general.text, `ชื่อเรื่อง: ${ANSWER_TITLE}\n\n${ANSWER_BODY}`);
    assert.equal(meeting.summaries.general.model, meeting.summaryModel);
    assert.match(meeting.summaryModel, /^Claude Code/);
    assert.equal(meeting.entries.length, LINES.length);
    assert.ok(!("summaryError" in meeting));

    // The tool got the general prompt with the meeting's lines, and no way to act on the machine.
    const prompt = fs.readFileSync(path.join(tools, "prompt"), "utf8");
    assert.match(prompt, /ชื่อเรื่อง: /);
    assert.match(prompt, new RegExp(`ชื่อการประชุม: ${AUTOMATIC_TITLE}\n`));
    for (const [speaker, text] of LINES) assert.ok(prompt.includes(`${speaker}: ${text}`), text);
    const args = fs.readFileSync(path.join(tools, "args"), "utf8").split("\n");
    assert.equal(args[args.indexOf("--tools") + 1], "");

    await app.waitFor(async () => (await heading()) === ANSWER_TITLE, { what: "the new title in the pane" });
  });

  test("an export to Markdown lands in the download folder with the meeting's text", async () => {
    await app.press('#main [data-act="export"]');
    await app.press('#main [data-act="exp-md"]');
    const file = path.join(app.folders.downloads, `${ANSWER_TITLE}.md`);
    await app.waitFor(() => fs.existsSync(file) && fs.readFileSync(file, "utf8").includes("## บทสนทนา"), { what: file });
    const text = fs.readFileSync(file, "utf8");
    assert.ok(text.startsWith(`# ${ANSWER_TITLE}\n`), text);
    // The summary's headings sit a level below the export's own "## สรุป".
    assert.ok(text.includes(ANSWER_BODY.replace(/^## /gm, "### ")), text);
    for (const [speaker, said] of LINES) assert.ok(text.includes(`${speaker}: ${said}`), said);
  });

  test("a title renamed to 400 characters: two lines in the list and in the pane, whole as their tooltips and on disk", async () => {
    const title = "ทบทวนแผนการตลาดและงบโฆษณาของไตรมาส ".repeat(12).trim();
    await app.press('#main [data-act="edit"]');
    const field = await app.find("#main h1.title[contenteditable]");
    await app.session("POST", `/element/${field}/clear`, {});
    await app.type("#main h1.title[contenteditable]", title);
    await app.press('#main [data-act="edit"]');
    await app.waitFor(() => stored().title === title, { what: "the long title on disk" });
    await app.waitFor(() => app.run(`return document.querySelector('#list .mitem[data-id="${ID}"]').title === arguments[0]`, title), {
      what: "the long title in the list",
    });
    const shown = await app.run(`
      const lines = (element) => Math.round(element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).lineHeight));
      const name = document.querySelector('#list .mitem[data-id="${ID}"] .mi-title');
      const heading = document.querySelector('#main h1.title');
      return { list: lines(name), pane: lines(heading), whole: heading.textContent, tooltip: heading.title };`);
    assert.deepEqual(shown, { list: 2, pane: 2, whole: title, tooltip: title });
    await app.screenshot("long-title");
  });
});
