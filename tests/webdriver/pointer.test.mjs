// What a person's pointer meets in the real windows (real X input on the program's display): a
// clicked button's tooltip stays away from the menu or dialog the click opened, and the red stop
// buttons stay red under the pointer and while pressed.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { missing, sleep, startProgram } from "./harness.mjs";

const fixtures = process.env.DUVUZAV_FIXTURES ?? "/var/cache/duvuzav/fixtures";

function lacking() {
  const reason = missing();
  if (reason) return reason;
  const tools = ["xdotool", "xprop"].filter(
    (tool) => !(process.env.PATH ?? "").split(":").some((folder) => folder && fs.existsSync(path.join(folder, tool))),
  );
  if (!fs.existsSync(path.join(fixtures, "ggml-tiny-q8_0.bin"))) tools.push(`the tiny model in ${fixtures}`);
  if (tools.length === 0) return false;
  const why = `cannot point as a person: no ${tools.join(", ")}`;
  if (process.env.DUVUZAV_REQUIRE_SERVICES === "1") throw new Error(why);
  return why;
}

const skip = lacking();
const ID = "desktop-pointer1";
// The meetings start at these hours of yesterday: one day in the list whenever the test runs (meetings an
// hour or two before a run just after midnight would fall on two days, under two day labels).
const yesterdayAt = (hour) => {
  const day = new Date();
  day.setDate(day.getDate() - 1);
  day.setHours(hour, 0, 0, 0);
  return day.getTime();
};

describe("the pointer in the real windows", { skip }, () => {
  let app;

  const centre = (selector) => app.centre(selector);
  const pointAt = async (window, [x, y]) => {
    await app.x("xdotool", "mousemove", "--window", window, "--sync", String(x), String(y));
  };
  // The small moves of a hand that rests on the mouse.
  const rest = async (times = 6) => {
    for (let i = 0; i < times; i++) {
      await sleep(150);
      await app.x("xdotool", "mousemove_relative", "--sync", "--", i % 2 ? "-1" : "1", "0");
    }
  };

  before(async () => {
    app = await startProgram({ name: "pointer" });
    // A speech model in place: the program opens on the meetings and can record.
    fs.copyFileSync(path.join(fixtures, "ggml-tiny-q8_0.bin"), path.join(app.folders.data, "models", "ggml-typhoon-whisper-turbo-q5_0.bin"));
    await app.window("main");
    const start = yesterdayAt(10);
    await app.call("save_meeting", {
      meeting: {
        id: ID,
        title: "ประชุมทีมประจำสัปดาห์",
        platform: "zoom",
        status: "ended",
        startedAt: start,
        endedAt: start + 600_000,
        entries: Array.from({ length: 12 }, (_, i) => ({ id: `l${i}`, speaker: i % 2 ? "ฉัน" : "นภา", text: `เรื่องที่ ${i + 1}`, t: i * 5000 })),
      },
    });
    await app.session("POST", "/refresh", {});
    await centre('#main [data-act="export"]');
  });
  after(async () => {
    await app?.close();
  });

  test("a clicked button's tooltip does not come back over what the click opened", async () => {
    const main = await app.mainWindow();
    const cases = [
      ['#main [data-act="export"]', "return !document.querySelector('#main .exp-menu').hidden"],
      // The click redraws the pane: the toggle under the pointer is a new button titled "เสร็จ".
      ['#main [data-act="edit"]', `return document.querySelector('#main [data-act="edit"]').getAttribute('aria-pressed') === 'true'`],
      ["#list .import-btn", "return document.querySelector('dialog.import-modal')?.open === true"],
    ];
    for (const [selector, opened] of cases) {
      await pointAt(main, await centre(selector));
      await rest();
      await app.waitFor(() => app.tooltipShown(), { what: `${selector}: its tooltip` });
      await app.x("xdotool", "click", "1");
      await app.waitFor(() => app.run(opened), { what: `${selector}: what it opens` });
      await rest(10);
      assert.equal(await app.tooltipShown(), false, `${selector}: a tooltip over what it opened`);
      await app.screenshotScreen(`tooltip-after-${selector.replace(/\W+/g, "-")}`);
      // Back as it was: the menu or dialog closed, edit mode left, the pointer away.
      await app.x("xdotool", "key", "Escape");
      if (selector.includes("edit")) await app.x("xdotool", "click", "1");
      await pointAt(main, [700, 10]);
      await app.waitFor(() => app.run(`return !document.querySelector('dialog[open]') && document.querySelector('#main .exp-menu').hidden
        && document.querySelector('#main [data-act="edit"]').getAttribute('aria-pressed') !== 'true'`), { what: `${selector}: closed again` });
    }
    // Once the pointer has left it, the button shows its tooltip again.
    await pointAt(main, await centre('#main [data-act="export"]'));
    await rest();
    await app.waitFor(() => app.tooltipShown(), { what: "the export button's tooltip again" });
    await pointAt(main, [700, 10]);
  });

  test("a tooltip names what is under a hand that rests on the mouse, also when the page changes beneath it", async () => {
    const main = await app.mainWindow();
    // A person's click: pressed, the hand moves a pixel, let go a moment later; then it rests.
    const personsClick = async () => {
      await app.x("xdotool", "mousedown", "1");
      await sleep(40);
      await app.x("xdotool", "mousemove_relative", "--sync", "--", "1", "0");
      await sleep(120);
      await app.x("xdotool", "mouseup", "1");
    };
    const editPressed = `return document.querySelector('#main [data-act="edit"]').getAttribute('aria-pressed')`;
    const cases = [
      ['#main [data-act="export"]', "return !document.querySelector('#main .exp-menu').hidden", "the export menu"],
      ['#main [data-act="edit"]', `${editPressed} === 'true'`, "edit mode"],
      ['#main [data-act="edit"]', `${editPressed} === 'false'`, "edit mode left"],
    ];
    // What the page has at a point, for a click that opened nothing, and the mouse events it has seen
    // since the last look (whether the click reached the page at all).
    const pageAt = ([x, y]) =>
      app
        .run(
          `if (!window.__mouseSeen) {
             window.__mouseSeen = [];
             for (const type of ['mousedown', 'mouseup', 'click'])
               document.addEventListener(type, (event) => window.__mouseSeen.push(type + ' ' + (event.target.closest?.('[data-act]')?.dataset.act ?? event.target.nodeName)), true);
           }
           const seen = window.__mouseSeen.splice(0);
           const at = document.elementFromPoint(arguments[0], arguments[1]);
           return JSON.stringify({ at: (at?.closest('[data-act]') ?? at)?.outerHTML.slice(0, 160), focus: document.activeElement?.outerHTML.slice(0, 100),
             menuOpen: !document.querySelector('#main .exp-menu')?.hidden, dialog: Boolean(document.querySelector('dialog[open]')), seen });`,
          x, y,
        )
        .catch((error) => String(error));
    for (const [selector, opened, what] of cases) {
      const point = await centre(selector);
      await pointAt(main, point);
      await rest();
      await app.waitFor(() => app.tooltipShown(), { what: `${what}: the tooltip before the click` });
      const before = await pageAt(point);
      await personsClick();
      await app.waitFor(() => app.run(opened), { what }).catch(async (error) => {
        const log = app.output().trim().split("\n").slice(-12).join("\n");
        throw new Error(`${error.message}; the page at the click before it: ${before}, after: ${await pageAt(point)}; the program's last lines:\n${log}`);
      });
      await sleep(1500);
      assert.equal(await app.tooltipWidth(), null, `${what}: a tooltip under the resting hand`);
      if (selector.includes("export")) await app.x("xdotool", "key", "Escape");
      await pointAt(main, [700, 10]);
    }

    // The list sorts itself anew under the pointer: a meeting newer than both rows comes in. Their
    // titles are of one line each and of different lengths, so their tooltips differ in width.
    const meeting = (id, title, startedAt) => ({
      id, title, platform: "zoom", status: "ended", startedAt, endedAt: startedAt + 600_000,
      entries: [{ id: "a1", speaker: "ฉัน", text: "เริ่มกันเลย", t: 0 }],
    });
    await app.call("save_meeting", { meeting: meeting("desktop-pointer2", "ลูกค้า ก", yesterdayAt(9)) });
    await app.run("window.dispatchEvent(new Event('focus'))");
    // A place on a row's title, near its start.
    const onTitle = (id) =>
      app.waitFor(() =>
        app.run(`const title = document.querySelector('#list .mitem[data-id="' + arguments[0] + '"] .mi-title');
          if (!title) return null;
          const box = title.getBoundingClientRect();
          return [Math.round(box.left + 12), Math.round(box.top + box.height / 2)];`, id),
      );
    const widthAt = async (place) => {
      await pointAt(main, place);
      await rest();
      return app.waitFor(() => app.tooltipWidth(), { what: `the tooltip at ${place}` });
    };
    const firstWidth = await widthAt(await onTitle(ID));
    const place = await onTitle("desktop-pointer2");
    assert.notEqual(await widthAt(place), firstWidth);
    await app.call("save_meeting", { meeting: meeting("desktop-pointer3", "ล่าสุด", yesterdayAt(11)) });
    await app.run("window.dispatchEvent(new Event('focus'))");
    await app.waitFor(() => app.run(`return document.elementFromPoint(...arguments[0])?.closest('.mitem')?.dataset.id === arguments[1]`, place, ID), {
      what: "the first meeting's row under the pointer",
    });
    await sleep(1500);
    const shown = await app.tooltipWidth();
    assert.ok(shown === null || shown === firstWidth, `a tooltip ${shown} wide over the row whose own is ${firstWidth}`);
    await app.screenshotScreen("tooltip-after-the-list-sorted");
    await pointAt(main, [700, 10]);
  });

  test("the red stop buttons stay red under the pointer and while pressed", async () => {
    // A background colour once its transition is over, and whether it is a red.
    const colour = (selector) =>
      app.run(
        `const button = document.querySelector(arguments[0]);
         await Promise.all(button.getAnimations().map((animation) => animation.finished));
         // Any CSS colour (a mixed one is given as color(srgb ...)) as 8-bit RGB, through a canvas.
         const canvas = document.createElement('canvas').getContext('2d');
         canvas.fillStyle = getComputedStyle(button).backgroundColor;
         canvas.fillRect(0, 0, 1, 1);
         const [r, g, b] = canvas.getImageData(0, 0, 1, 1).data;
         return { hovered: button.matches(':hover'), pressed: button.matches(':active'), red: r > 2 * g && r > 2 * b, rgb: [r, g, b] };`,
        selector,
      );
    const check = async (window, selector, name) => {
      await pointAt(window, await centre(selector));
      await rest(2);
      const hovered = await colour(selector);
      assert.ok(hovered.hovered && hovered.red, `${name} under the pointer: ${JSON.stringify(hovered)}`);
      await app.screenshot(`${name}-hovered`);
      // Pressed, then let go elsewhere: no click.
      await app.x("xdotool", "mousedown", "1");
      try {
        const pressed = await colour(selector);
        assert.ok(pressed.pressed && pressed.red, `${name} pressed: ${JSON.stringify(pressed)}`);
      } finally {
        await app.x("xdotool", "mousemove_relative", "--sync", "--", "0", "-200");
        await app.x("xdotool", "mouseup", "1");
      }
    };

    await app.press("#btnRec");
    await app.waitFor(() => app.run("return document.querySelector('#btnRec').classList.contains('recording')"), {
      timeout: 120_000,
      what: "the recording to start",
    });
    await check(await app.mainWindow(), "#btnRec", "record-button");
    await app.window("live");
    const live = await app.waitFor(async () => (await app.visibleWindows("^Duvuzav! Live$"))[0] ?? null, { what: "the live window" });
    await check(live, "#btnStop", "live-stop");
    await app.press("#btnStop");
    await app.window("main");
    await app.waitFor(() => app.run("return !document.querySelector('#btnRec').classList.contains('recording')"), {
      timeout: 120_000,
      what: "the recording to end",
    });
  });
});
