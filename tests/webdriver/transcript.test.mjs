// A long transcript in the real program's web view, where rows off screen are not laid out until they
// come near the view: the transcript's find and the sidebar search bring their mark to the middle,
// a refresh of the pane leaves the current find mark where it was on screen, a highlight's time brings
// its row into view, and the blocks of rows out of the layout stand in at the height of their rows.
// A meeting that shows all of itself follows the lines stored at its end once they overflow the pane.
// On small screens the pane, inside the window, scrolls under a person's wheel from its title down to
// the transcript's last line and back, and the summary read stays in place through a write of the pane.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, sleep, startProgram } from "./harness.mjs";
import { lacking } from "./person.mjs";

// What `read` gives once it has given the same twice in a row, 300 ms apart: rows near the view are laid
// out a few frames after they come near it, later on a busy machine.
const steady = (app, read, what, same = (a, b) => JSON.stringify(a) === JSON.stringify(b)) => {
  let last = null;
  return app.waitFor(
    async () => {
      const now = await read();
      const still = now && last && same(now, last);
      last = now;
      return still ? now : null;
    },
    { interval: 300, what },
  );
};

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

// The same transcript as another meeting, with highlights on lines far apart.
const HIGHLIGHTED = "desktop-long2";
const HIGHLIGHT_AT = [30, 250];
function highlighted() {
  const long = meeting();
  const highlights = HIGHLIGHT_AT.map((i) => ({ id: `h${i}`, t: i * 4000, quote: long.entries[i].text.slice(0, 40), at: i }));
  return { ...long, id: HIGHLIGHTED, title: "ไฮไลต์ไกลกัน", startedAt: long.startedAt - 3600_000, entries: long.entries.map((line) => ({ ...line, id: `m${line.id}` })), highlights };
}

describe("a long transcript in the program", { skip }, () => {
  let app;

  // Where a mark is: its row, its distance from the middle of the pane's view, and whether the whole
  // mark is inside that view and the window.
  const where = (selector) =>
    app.run(
      `const mark = document.querySelector(arguments[0]);
       if (!mark) return null;
       const pane = document.getElementById('main').getBoundingClientRect();
       const box = mark.getBoundingClientRect();
       return {
         row: Number(mark.closest('.row').dataset.ix),
         top: box.top,
         fromMiddle: Math.round(box.top + box.height / 2 - (pane.top + pane.height / 2)),
         shown: box.top >= pane.top && box.bottom <= pane.bottom && box.bottom <= innerHeight,
       };`,
      selector,
    );
  // Where a mark ends up, once it has stayed in one place for a while (rows near the view are laid
  // out a few frames after they come near it, later on a busy machine).
  const settled = (selector) =>
    steady(app, () => where(selector), `${selector} to stay in place`, (a, b) => Math.round(a.top) === Math.round(b.top));

  before(async () => {
    app = await startProgram({ name: "transcript" });
    fs.copyFileSync(path.join(fixtures, "ggml-tiny-q8_0.bin"), path.join(app.folders.data, "models", "ggml-typhoon-whisper-turbo-q5_0.bin"));
    await app.window("main");
    await app.call("save_meeting", { meeting: meeting() });
    await app.call("save_meeting", { meeting: highlighted() });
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
    await app.run("document.getElementById('main').scrollTop = 0;");
    await app.type("#search", SEARCH);
    await app.waitFor(() => app.run("return document.querySelector('#list .badge.found') !== null && document.querySelector('#main mark') !== null"), {
      what: "the search's match",
    });
    const mark = await settled("#main mark");
    assert.ok(mark.shown && Math.abs(mark.fromMiddle) <= 30, `the match: ${JSON.stringify(mark)}`);
    assert.equal(mark.row, SEARCH_AT);
    await app.screenshot("search");
    await app.run("const search = document.querySelector('#search'); search.value = ''; search.dispatchEvent(new Event('input', { bubbles: true }));");
    await app.waitFor(() => app.run("return document.querySelector('#list .badge.found') === null"), { what: "the list without the search" });
  });

  test("a search typed while Settings shows brings its first match to the middle once the meetings view shows", async () => {
    // Another meeting read far down, then Settings, where the search is typed.
    await app.press(`#list .mitem[data-id="${HIGHLIGHTED}"]`);
    await app.waitFor(() => app.run(`return document.querySelector('#main h1.title')?.textContent === "ไฮไลต์ไกลกัน"`), { what: "the other meeting" });
    await app.run("const pane = document.getElementById('main'); pane.scrollTop = pane.scrollHeight;");
    await app.press("#btnSettings");
    await app.type("#search", SEARCH);
    await app.waitFor(() => app.run(`return document.querySelector('#list .mitem[aria-current="page"]')?.dataset.id === arguments[0] && document.querySelector('#main mark') !== null`, ID), {
      what: "the search's meeting written in the hidden pane",
    });
    await app.press("#btnMeetings");
    const mark = await settled("#main mark");
    assert.ok(mark.shown && Math.abs(mark.fromMiddle) <= 30, `the match: ${JSON.stringify(mark)}`);
    assert.equal(mark.row, SEARCH_AT);
    await app.screenshot("search-while-settings");
    await app.run("const search = document.querySelector('#search'); search.value = ''; search.dispatchEvent(new Event('input', { bubbles: true }));");
    await app.waitFor(() => app.run("return document.querySelector('#list .badge.found') === null"), { what: "the list without the search" });
  });

  // Where a row is: whether it is laid out, and whether it is whole inside the pane's view (and the
  // window).
  const row = (ix) =>
    app.run(
      `const row = document.querySelector('#main .tr-list .row[data-ix="' + arguments[0] + '"]');
       const pane = document.getElementById('main').getBoundingClientRect();
       const box = row.getBoundingClientRect();
       const inPane = box.height > 0 && box.top >= pane.top - 2 && box.bottom <= pane.bottom + 2;
       return { laidOut: !row.closest('[hidden]'), top: Math.round(box.top), inPane, shown: inPane && box.top >= 0 && box.bottom <= innerHeight };`,
      ix,
    );
  // Where a row ends up once the transcript has stopped moving.
  const rested = (ix) => steady(app, () => row(ix), `row ${ix} to stay in place`, (a, b) => a.top === b.top);
  const chooseHighlighted = async () => {
    await app.press(`#list .mitem[data-id="${HIGHLIGHTED}"]`);
    await app.waitFor(() => app.run(`return document.querySelector('#main h1.title')?.textContent === "ไฮไลต์ไกลกัน" && document.querySelectorAll('#main .tr-list .row').length === ${ROWS}`), {
      what: "the highlighted meeting, whole",
    });
  };

  test("a highlight's time brings its row into view, upward and downward to rows out of the layout, and it stays there", async () => {
    await chooseHighlighted();
    for (const [way, to, ix] of [["upward", "pane.scrollHeight", HIGHLIGHT_AT[0]], ["downward", "0", HIGHLIGHT_AT[1]]]) {
      await app.run(`const pane = document.getElementById('main'); pane.scrollTop = ${to};`);
      await app.waitFor(() => app.run(`return document.querySelector('#main .tr-list .row[data-ix="${ix}"]').closest('[hidden]') !== null`), {
        what: `row ${ix} out of the layout`,
      });
      await app.press(`#main [data-act="hl-jump"][data-hid="h${ix}"]`);
      const ended = await rested(ix);
      assert.ok(ended.laidOut && ended.shown, `${way}, when the scroll ends: ${JSON.stringify(ended)}`);
      await sleep(2500);
      const later = await row(ix);
      assert.ok(later.laidOut && later.shown, `${way}, a while later: ${JSON.stringify(later)}`);
      await app.screenshot(`highlight-${way}`);
    }
  });

  test("the blocks out of the layout stand in at the height of their rows after a redraw, and a fast scroll reaches the end", async () => {
    // Chosen again, the transcript is written in two goes; scrolled to its end, the blocks far above
    // go out of the layout; a line stored by another writer then redraws the pane at the next look.
    await app.press(`#list .mitem[data-id="${ID}"]`);
    await chooseHighlighted();
    await app.run("const pane = document.getElementById('main'); pane.scrollTop = pane.scrollHeight;");
    await app.waitFor(() => app.run("return document.querySelectorAll('#main .tr-list > .far-spacer').length >= 2"), { what: "blocks out of the layout" });
    const changed = highlighted();
    changed.entries[ROWS - 1].text += " แก้จากที่อื่น";
    await app.call("save_meeting", { meeting: changed });
    await app.run("document.querySelector('#main .tr-list').dataset.old = 'yes'; window.dispatchEvent(new Event('focus'));");
    await app.waitFor(() => app.run("return document.querySelector('#main .tr-list').dataset.old === undefined"), { what: "the pane redrawn" });
    await app.waitFor(() => app.run("return document.querySelectorAll('#main .tr-list > .far-spacer').length >= 2"), { what: "blocks out of the layout again" });
    const standIns = await app.run(
      `return [...document.querySelectorAll('#main .tr-list > .far-spacer')].map((spacer) => {
         const block = spacer.firstElementChild;
         block.hidden = false;
         const rows = block.getBoundingClientRect().height;
         block.hidden = true;
         return { first: Number(block.firstElementChild.dataset.ix), standIn: Math.round(spacer.getBoundingClientRect().height), rows: Math.round(rows) };
       });`,
    );
    for (const block of standIns) assert.ok(Math.abs(block.standIn - block.rows) <= 1, JSON.stringify(standIns));

    // From the top, one fast scroll to the end: once the transcript rests, its last line is in view.
    await app.run("document.getElementById('main').scrollTop = 0;");
    await app.waitFor(() => app.run(`return document.querySelector('#main .tr-list .row[data-ix="${ROWS - 1}"]').getBoundingClientRect().bottom > innerHeight`), { what: "the top" });
    await app.run("const pane = document.getElementById('main'); pane.scrollTop = pane.scrollHeight;");
    const last = await rested(ROWS - 1);
    assert.ok(last.inPane, `the last line after a fast scroll to the end: ${JSON.stringify(last)}`);
    await app.screenshot("fast-scroll-end");
  });

  test("a meeting that shows all of itself follows the lines stored at its end, from a long one that first overflows the pane", async () => {
    const FOLLOWED = "desktop-follow1";
    const start = Date.now() - 3600_000;
    const long = "ยาวพอจะขึ้นบรรทัดใหม่ในกล่องของบทสนทนาได้อีกหลายครั้ง ".repeat(16);
    // A summary of a word: the notes above the transcript leave the pane room below its first line.
    const followed = { id: FOLLOWED, title: "ตามบรรทัดใหม่", platform: "zoom", status: "ended", startedAt: start, endedAt: start + 600_000, entries: [], summary: "สั้น", summaries: { general: { text: "สั้น", model: "m", at: 1 } } };
    // A line stored by another writer, drawn at the next look.
    const store = async (text) => {
      const id = `f${followed.entries.length}`;
      followed.entries.push({ id, speaker: "นภา", text, t: followed.entries.length * 1000 });
      await app.call("save_meeting", { meeting: followed });
      await app.run("window.dispatchEvent(new Event('focus'));");
      await app.waitFor(() => app.run(`return document.querySelector('#main .say[data-eid="${id}"]') !== null`), { what: `line ${id}` });
    };
    // How much of the pane's view is left below its last row, how far its end is below the view, and
    // whether the last row is whole in the view.
    const pane = () =>
      app.run(`const pane = document.getElementById('main');
        const view = pane.getBoundingClientRect();
        const last = [...document.querySelectorAll('#main .tr-list .row')].at(-1).getBoundingClientRect();
        return { top: pane.scrollTop, room: Math.round(view.bottom - last.bottom), below: Math.round(pane.scrollHeight - pane.scrollTop - pane.clientHeight), whole: last.top >= view.top - 1 && last.bottom <= view.bottom + 1 };`);
    const rested = () => steady(app, pane, "the pane to stay in place");
    followed.entries.push({ id: "f-first", speaker: "นภา", text: "เริ่ม", t: 0 });
    await app.call("save_meeting", { meeting: followed });
    await app.session("POST", "/refresh", {});
    await app.press(`#list .mitem[data-id="${FOLLOWED}"]`);
    await app.waitFor(() => app.run("return document.querySelector('#main .say[data-eid=\"f-first\"]') !== null"), { what: "the meeting's pane" });
    // Short lines until the room left below them takes a row at the size it stands in with before it
    // is laid out, not the long line's.
    let now = await rested();
    assert.ok(now.top === 0 && now.below === 0 && now.room >= 100, `the pane shows all of itself, with room below its line: ${JSON.stringify(now)}`);
    while (now.room > 180) {
      await store("สั้น");
      now = await rested();
      assert.equal(now.top, 0, `a pane that shows all of itself stays at its top: ${JSON.stringify(now)}`);
    }
    await store(long);
    now = await rested();
    assert.ok(now.top > 0 && now.below <= 1 && now.whole, `the long line that overflows the pane: ${JSON.stringify(now)}`);
    for (const text of ["สั้น", long]) {
      await store(text);
      now = await rested();
      assert.ok(now.below <= 1 && now.whole, `the lines after it: ${JSON.stringify(now)}`);
    }
    await app.screenshot("followed-end");
  });
});

// A meeting of a hundred and twenty lines with a summary and highlights: the notes above the
// transcript are taller than a small screen's window. Two more to open after it: one as long (written
// in two goes), one short enough to be written at once.
const SUMMARISED = "desktop-notes1";
const SUMMARISED_ROWS = 120;
function summarised() {
  const long = meeting();
  const entries = long.entries.slice(0, SUMMARISED_ROWS);
  const summary = ["## ภาพรวม", ...Array.from({ length: 8 }, (_, i) => `- เรื่องที่ ${i + 1} ของการประชุมที่ต้องติดตามต่อ`), "## งานที่ต้องทำ", "- [ ] ส่งแผนภายในวันศุกร์"].join("\n");
  const highlights = [10, 90].map((i) => ({ id: `h${i}`, t: entries[i].t, quote: entries[i].text.slice(0, 40), at: i }));
  return { ...long, id: SUMMARISED, title: "สรุปยาวกว่าจอ", entries, highlights, summary, summaries: { general: { text: summary, model: "m", at: 1 } } };
}
const OTHERS = [
  { id: "desktop-notes2", title: "อีกการประชุมที่ยาว", rows: SUMMARISED_ROWS },
  { id: "desktop-notes3", title: "การประชุมสั้น", rows: 30 },
];
const other = ({ id, title, rows }, i) => {
  const base = summarised();
  return { ...base, id, title, startedAt: base.startedAt - (i + 1) * 3600_000, entries: base.entries.slice(0, rows).map((line) => ({ ...line, id: `${id}-${line.id}` })), highlights: [] };
};

for (const screen of [{ width: 1280, height: 720 }, { width: 1024, height: 600 }]) {
  describe(`the pane of a long meeting on a ${screen.width}×${screen.height} screen`, { skip: lacking(["xdotool", "import"], "turn the wheel") }, () => {
    let app;
    before(async () => {
      app = await startProgram({ name: `transcript-${screen.width}x${screen.height}`, screen: `${screen.width}x${screen.height}` });
      fs.copyFileSync(path.join(fixtures, "ggml-tiny-q8_0.bin"), path.join(app.folders.data, "models", "ggml-typhoon-whisper-turbo-q5_0.bin"));
      await app.window("main");
      await app.call("save_meeting", { meeting: summarised() });
      for (const [i, meeting] of OTHERS.entries()) await app.call("save_meeting", { meeting: other(meeting, i) });
      await app.session("POST", "/refresh", {});
      await app.press(`#list .mitem[data-id="${SUMMARISED}"]`);
      await app.waitFor(() => app.run(`return document.querySelectorAll('#main .tr-list .row').length === ${SUMMARISED_ROWS} && document.querySelector('#main .hl-list') !== null`), {
        what: "the whole transcript under the notes",
      });
    });
    after(async () => {
      await app?.close();
    });

    // What shows of the pane: where its view is in the window, whether the box the rows scroll in lies
    // inside the window, how much of the pane the rows fill, and whether the title and the last line
    // are whole in it.
    const view = () =>
      app.run(
        `const pane = document.getElementById('main').getBoundingClientRect();
         const list = document.querySelector('#main .tr-list').getBoundingClientRect();
         let scroller = document.querySelector('#main .tr-list');
         while (scroller && !(scroller.scrollHeight > scroller.clientHeight && /auto|scroll/.test(getComputedStyle(scroller).overflowY))) scroller = scroller.parentElement;
         const scrolled = scroller.getBoundingClientRect();
         const whole = (element) => {
           const box = element.getBoundingClientRect();
           return box.height > 0 && box.top >= Math.max(pane.top, 0) - 1 && box.bottom <= Math.min(pane.bottom, innerHeight) + 1;
         };
         return {
           window: innerHeight,
           top: Math.round(pane.top),
           bottom: Math.round(pane.bottom),
           rowsBox: scrolled.top >= 0 && scrolled.bottom <= innerHeight + 1 ? 'inside' : \`\${Math.round(scrolled.top)} to \${Math.round(scrolled.bottom)}\`,
           rows: Math.round(Math.min(list.bottom, pane.bottom) - Math.max(list.top, pane.top)),
           title: whole(document.querySelector('#main h1.title')),
           last: whole(document.querySelector('#main .tr-list .row[data-ix="${SUMMARISED_ROWS - 1}"]')),
         };`,
      );
    // Turns the wheel `notches` steps (down, or up when negative) with the pointer at (x, y) of the page,
    // then waits for the pane to come to rest.
    const wheel = async ([x, y], notches) => {
      const window = await app.mainWindow();
      await app.x("xdotool", "mousemove", "--window", window, "--sync", String(x), String(y));
      await app.x("xdotool", "click", "--repeat", String(Math.abs(notches)), "--delay", "5", notches > 0 ? "5" : "4");
      let last = null;
      await app.waitFor(async () => {
        const now = await app.run("return document.getElementById('main').scrollTop");
        const still = now === last;
        last = now;
        return still;
      }, { interval: 250, what: "the pane at rest" });
    };

    test("one scroll under the wheel takes the pane from its title over the notes to the last line and back", async () => {
      const main = (await app.windowsTitled("Duvuzav!")).find((window) => !window.over);
      assert.ok(main.x >= 0 && main.y >= 0 && main.x + main.width <= screen.width && main.y + main.height <= screen.height, JSON.stringify(main));
      let now = await view();
      assert.ok(now.top >= 0 && now.bottom <= now.window, `the pane inside the window: ${JSON.stringify(now)}`);
      assert.ok(now.title, `the title shows first: ${JSON.stringify(now)}`);
      await app.screenshotScreen(`pane-top-${screen.width}`);

      // The pointer stays in the middle of the pane, over the notes first and then over the rows that
      // scroll under it.
      const pointer = [Math.round(main.width * 0.6), Math.round((now.top + now.bottom) / 2)];
      for (let turns = 0; !(now = await view()).last; turns++) {
        assert.equal(now.rowsBox, "inside", `the rows scroll in a box inside the window: ${JSON.stringify(now)}`);
        assert.ok(turns < 10, `the last line still out of view after ${turns * 100} notches: ${JSON.stringify(now)}`);
        await wheel(pointer, 100);
      }
      assert.ok(now.rows >= now.bottom - Math.max(now.top, 0) - 30, `the rows fill the pane at its end: ${JSON.stringify(now)}`);
      await app.screenshotScreen(`pane-end-${screen.width}`);

      for (let turns = 0; !(now = await view()).title; turns++) {
        assert.ok(turns < 10, `the title still out of view after ${turns * 100} notches up: ${JSON.stringify(now)}`);
        await wheel(pointer, -100);
      }
      await app.screenshotScreen(`pane-top-again-${screen.width}`);
    });

    test("the summary read stays where it is when a highlight is removed and a line edited elsewhere", async () => {
      // Where each item of the summary in the pane's view is, from the view's top.
      const items = () =>
        app.run(`const view = document.getElementById('main').getBoundingClientRect();
          const shown = {};
          for (const item of document.querySelectorAll('#main .summary li')) {
            const at = item.getBoundingClientRect();
            if (at.bottom > view.top && at.top < view.bottom) shown[item.textContent.trim()] = Math.round(at.top - view.top);
          }
          return shown;`);
      await app.run("document.getElementById('main').scrollTop = 120;");
      await sleep(1000);
      const before = await items();
      assert.ok(Object.keys(before).length > 0, JSON.stringify(before));
      const changed = summarised();
      changed.highlights = changed.highlights.slice(1);
      changed.entries[SUMMARISED_ROWS - 1].text += " แก้จากที่อื่น";
      await app.call("save_meeting", { meeting: changed });
      await app.run("document.querySelector('#main .tr-list').dataset.old = 'yes'; window.dispatchEvent(new Event('focus'));");
      await app.waitFor(() => app.run("return document.querySelector('#main .tr-list').dataset.old === undefined"), { what: "the pane redrawn" });
      const after = await steady(app, items, "the summary to stay in place");
      for (const [item, top] of Object.entries(before)) assert.ok(Math.abs(after[item] - top) <= 1, `${item}: ${JSON.stringify(before)} then ${JSON.stringify(after)}`);
    });

    test("a meeting opened from the list after reading another far down shows its title at the top", async () => {
      // The pane's scroll, and whether the title shown is the one asked for and whole in the view.
      const opened = (title) =>
        app.run(
          `const pane = document.getElementById('main');
           const view = pane.getBoundingClientRect();
           const heading = pane.querySelector('h1.title');
           const box = heading.getBoundingClientRect();
           return { top: pane.scrollTop, title: heading.textContent === arguments[0] && box.top >= Math.max(view.top, 0) - 1 && box.bottom <= Math.min(view.bottom, innerHeight) + 1 };`,
          title,
        );
      const read = [SUMMARISED, "สรุปยาวกว่าจอ", SUMMARISED_ROWS];
      for (const [id, title, rows] of [...OTHERS.map((meeting) => [meeting.id, meeting.title, meeting.rows]), read]) {
        // Down at the last lines of the meeting read before.
        await app.run("const pane = document.getElementById('main'); pane.scrollTop = pane.scrollHeight;");
        await steady(app, () => app.run("return document.getElementById('main').scrollTop"), "the pane at the end");
        assert.ok((await app.run("return document.getElementById('main').scrollTop")) > 300, "read far down");
        await app.press(`#list .mitem[data-id="${id}"]`);
        await app.waitFor(() => app.run(`return document.querySelector('#main h1.title')?.textContent === arguments[0] && document.querySelectorAll('#main .tr-list .row').length === ${rows}`, title), {
          what: `${title}, whole`,
        });
        const now = await steady(app, () => opened(title), `${title} to stay in place`);
        assert.deepEqual(now, { top: 0, title: true }, title);
        await app.screenshotScreen(`opened-${id}-${screen.width}`);
      }
    });
  });
}
