// A long transcript in the real program's web view, where rows off screen are not laid out until they
// come near the view: the transcript's find and the sidebar search bring their mark to the middle,
// and a refresh of the pane leaves the current find mark where it was on screen.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, startProgram } from "./harness.mjs";

const fixtures = process.env.DUVUZAV_FIXTURES ?? "/var/cache/duvuzav/fixtures";
const skip = missing() ?? false;

const ID = "desktop-long1";
const ROWS = 400;
// Where the words to find are: the find's marks, and the search's only match.
const FIND = "zebra";
const FIND_AT = [250, 320];
const SEARCH = "orchid";
const SEARCH_AT = 300;

// Runs of three lines per speaker (the second and third are shorter rows without a head), some of
// them long enough to wrap: rows of many heights, none of them the stand-in height of a row that is
// not laid out.
function meeting() {
  const start = Date.now() - 3 * 3600_000;
  const entries = Array.from({ length: ROWS }, (_, i) => {
    let text = `เรื่องที่ ${i + 1} ${i % 7 === 0 ? "ทีมขอเวลาเพิ่มอีกหนึ่งสัปดาห์เพื่อทดสอบระบบใหม่ให้ครบทุกหน้าจอก่อนส่งมอบให้ลูกค้าตามแผนเดิม ".repeat(2) : ""}`;
    if (FIND_AT.includes(i)) text += ` ${FIND}`;
    if (i === SEARCH_AT) text += ` ${SEARCH}`;
    return { id: `l${i}`, speaker: Math.floor(i / 3) % 2 ? "ฉัน" : "นภา", text, t: i * 4000 };
  });
  return { id: ID, title: "ทบทวนแผนไตรมาส", platform: "teams", status: "ended", startedAt: start, endedAt: start + ROWS * 4000, entries };
}

describe("a long transcript in the program", { skip }, () => {
  let app;

  // Where a mark is: its row, its distance from the middle of the transcript's box, and whether the
  // whole mark is inside that box and the window.
  const where = (selector) =>
    app.run(
      `const mark = document.querySelector(arguments[0]);
       if (!mark) return null;
       const list = mark.closest('.tr-list').getBoundingClientRect();
       const box = mark.getBoundingClientRect();
       return {
         row: Number(mark.closest('.row').dataset.ix),
         top: box.top,
         fromMiddle: Math.round(box.top + box.height / 2 - (list.top + list.height / 2)),
         shown: box.top >= list.top && box.bottom <= list.bottom && box.bottom <= innerHeight,
       };`,
      selector,
    );
  // Where a mark ends up, once it has stayed in one place for a while (rows near the view are laid
  // out a few frames after they come near it, later on a busy machine).
  const settled = async (selector) => {
    let last = null;
    return app.waitFor(
      async () => {
        const now = await where(selector);
        const still = now && last && Math.round(now.top) === Math.round(last.top);
        last = now;
        return still ? now : null;
      },
      { interval: 300, what: `${selector} to stay in place` },
    );
  };

  before(async () => {
    app = await startProgram({ name: "transcript" });
    fs.copyFileSync(path.join(fixtures, "ggml-tiny-q8_0.bin"), path.join(app.folders.data, "models", "ggml-typhoon-whisper-turbo-q5_0.bin"));
    await app.window("main");
    await app.call("save_meeting", { meeting: meeting() });
    await app.session("POST", "/refresh", {});
    await app.press(`#list .mitem[data-id="${ID}"]`);
    await app.waitFor(() => app.run(`return document.querySelectorAll('#main .tr-list .row').length === ${ROWS}`), { what: "the whole transcript" });
  });
  after(async () => {
    await app?.close();
  });

  test("the find brings each mark to the middle, and a refresh leaves it where it was", async () => {
    await app.type("#main .tr-find-in", FIND);
    await app.waitFor(async () => (await app.text("#main .tr-find-n")) === `1/${FIND_AT.length}`, { what: "the first mark" });
    let mark = await settled("#main mark.cur");
    assert.equal(mark.row, FIND_AT[0]);
    assert.ok(mark.shown && Math.abs(mark.fromMiddle) <= 30, `the first mark: ${JSON.stringify(mark)}`);

    await app.type("#main .tr-find-in", "\uE007"); // Enter
    await app.waitFor(async () => (await app.text("#main .tr-find-n")) === `2/${FIND_AT.length}`, { what: "the next mark" });
    mark = await settled("#main mark.cur");
    assert.equal(mark.row, FIND_AT[1]);
    assert.ok(mark.shown && Math.abs(mark.fromMiddle) <= 30, `the next mark: ${JSON.stringify(mark)}`);
    await app.screenshot("find-next");

    // The store's change notices (a new line of a meeting, or the 10 s refresh, or the window's focus)
    // redraw the pane; the mark stays where it was on screen, the find box keeps the focus.
    const before = mark;
    for (const change of ["focus", "new line"]) {
      await app.run("document.querySelector('#main .tr-list').dataset.old = 'yes';");
      if (change === "new line") {
        const grown = meeting();
        grown.entries.push({ id: "l-new", speaker: "ฉัน", text: "บรรทัดใหม่", t: ROWS * 4000 });
        await app.call("save_meeting", { meeting: grown });
      }
      await app.run("window.dispatchEvent(new Event('focus'));");
      await app.waitFor(() => app.run("return document.querySelector('#main .tr-list').dataset.old === undefined"), {
        what: `the pane redrawn after a ${change}`,
      });
      mark = await settled("#main mark.cur");
      assert.deepEqual({ ...mark, top: Math.round(mark.top) }, { ...before, top: Math.round(before.top) }, `after a ${change}`);
      assert.equal(await app.text("#main .tr-find-n"), `2/${FIND_AT.length}`);
      assert.ok(await app.run("return document.activeElement === document.querySelector('#main .tr-find-in')"));
    }
    await app.screenshot("find-after-refresh");
    await app.run("const input = document.querySelector('#main .tr-find-in'); input.value = ''; input.dispatchEvent(new Event('input', { bubbles: true }));");
  });

  test("a search brings its first match to the middle of the view", async () => {
    await app.run("document.querySelector('#main .tr-list').scrollTop = 0;");
    await app.type("#search", SEARCH);
    await app.waitFor(() => app.run("return document.querySelector('#list .badge.found') !== null && document.querySelector('#main mark') !== null"), {
      what: "the search's match",
    });
    const mark = await settled("#main mark");
    assert.ok(mark.shown && Math.abs(mark.fromMiddle) <= 30, `the match: ${JSON.stringify(mark)}`);
    assert.equal(mark.row, SEARCH_AT);
    await app.screenshot("search");
  });
});
