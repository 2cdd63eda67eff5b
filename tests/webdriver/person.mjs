// A person's clicks in a program started without the driver. What the toolkit shows for a page (the
// print dialog, the file dialogs) needs a normal start: under automation a page cannot print, and files
// go to their field or folder without a dialog. So a first run under WebDriver prepares the data and
// measures where each click goes and how the window looks just before it; a second, normal start of the
// program on the same data, window size and display is then clicked there with real X input.
import fs from "node:fs";
import path from "node:path";

import { missing, startProgram, waitFor } from "./harness.mjs";

// Why a person's clicks cannot be given here (the program cannot be driven, or an X tool of `tools` is
// missing), or false. Under `scripts/dev test` a missing tool is a failure, not a reason to skip.
export function lacking(tools, doing) {
  const reason = missing();
  if (reason) return reason;
  const absent = tools.filter(
    (tool) => !(process.env.PATH ?? "").split(":").some((folder) => folder && fs.existsSync(path.join(folder, tool))),
  );
  if (absent.length === 0) return false;
  const why = `cannot ${doing} as a person: no ${absent.join(", ")}`;
  if (process.env.DUVUZAV_REQUIRE_SERVICES === "1") throw new Error(why);
  return why;
}

// Under automation (with `env` added to the program's environment, as the normal start must have it
// too): `prepare(app)` sets the data up, then each step [name, selector] is noted (the
// centre of its element in page pixels, a screenshot of the page) and clicked, except the last, which
// opens what automation does not show. The data folder is copied to `keep` before the program ends.
export async function measureClicks({ name, keep, steps, prepare = async () => {}, env = {} }) {
  const app = await startProgram({ name, env });
  try {
    await app.window("main");
    await prepare(app);
    const points = {};
    const pictures = {};
    for (const [index, [step, selector]] of steps.entries()) {
      points[step] = await app.waitFor(
        () =>
          app.run(
            `const element = document.querySelector(arguments[0]);
             if (!element || !element.checkVisibility({ opacityProperty: true })) return null;
             const box = element.getBoundingClientRect();
             return { x: box.x + box.width / 2, y: box.y + box.height / 2 };`,
            selector,
          ),
        { what: `${selector} on screen` },
      );
      // The picture once the page has painted what it holds (a menu the last click closed, say): a
      // screenshot right after a click can still show the frame before it.
      await app.run("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;");
      pictures[step] = await app.screenshot(`before-${step}`);
      if (index < steps.length - 1) await app.press(selector);
    }
    fs.cpSync(app.folders.data, keep, { recursive: true });
    return { points, pictures };
  } finally {
    await app.close();
  }
}

// Clicks the measured steps (all, or the names given) in a program started without the driver, each
// once the window shows what the measuring run showed there (the page loaded, the view shown, the menu
// open), give or take the pointer's hover marks. A click the page did not take (a while later the
// window, at rest, still looks as before it) is given again, as a person clicks again.
export async function clickThrough(app, { points, pictures }, names = Object.keys(points)) {
  const looksAs = async (name) => (await app.difference(pictures[name])) < 0.05;
  const click = (name) => app.clickAt(points[name].x, points[name].y);
  for (const [index, name] of names.entries()) {
    // Between clicks the pointer rests in a corner with nothing to hover, as a person's hand moves on:
    // left on the last element clicked, its tooltip would come up over the window being compared.
    await app.x("xdotool", "mousemove", "--window", await app.mainWindow(), "--sync", "1", "1");
    let far;
    await waitFor(async () => (far = await app.difference(pictures[name])) < 0.05, {
      what: `the window as before the click on ${name}`,
    })
      .catch((error) => {
        throw new Error(`${error.message}; the last difference was ${far}`);
      })
      .finally(() => app.screenshotScreen(`before-${name}`));
    await click(name);
    const next = names[index + 1];
    for (let again = 1; next && again <= 3; again++) {
      const reached = await waitFor(() => looksAs(next), { timeout: CLICK_TAKEN_WITHIN }).then(
        () => true,
        () => false,
      );
      if (reached) break;
      await app.settled();
      if (!(await looksAs(name))) break;
      console.log(`# the click on ${name} changed nothing in ${CLICK_TAKEN_WITHIN / 1000} s: clicked again`);
      await app.screenshotScreen(`not-taken-${name}-${again}`);
      await click(name);
    }
  }
}

// How long a click may take to show before the window at rest, unchanged, counts as not having taken
// it: well past any page's work on a loaded machine, so a click is never given twice while its effect
// is on its way.
const CLICK_TAKEN_WITHIN = 30_000;

// The program's visible window that stays over its main window (a dialog), once there is one: its X
// id, title, place, and whether it is modal.
export async function dialogOver(app, what = "a dialog over the main window") {
  const main = await app.mainWindow();
  return waitFor(
    async () => {
      for (const id of await app.visibleWindows()) {
        if (id === main) continue;
        const title = String(await app.x("xdotool", "getwindowname", id).catch(() => "")).trim();
        const [found] = (await app.windowsTitled(title)).filter((window) => window.id === id && window.over === main);
        if (found) return { ...found, title };
      }
      return null;
    },
    { what },
  );
}

// The clicks from the program's start to an item of a meeting's export menu ("exp-pdf", "exp-doc").
export function exportSteps(id, item) {
  return [
    ["meetings", "#btnMeetings"],
    ["meeting", `#list .mitem[data-id="${id}"]`],
    ["export", '#main [data-act="export"]'],
    [item, `#main [data-act="${item}"]`],
  ];
}

// Stores a summarised meeting of ten minutes an hour ago, its lines 4 s apart, and loads the page
// again. Without a speech model the page opens on the Settings view with its warning, which moves what
// is below it: this waits for that.
export async function storeMeeting(app, { id, title, summary, lines }) {
  const start = Date.now() - 3600_000;
  await app.call("save_meeting", {
    meeting: {
      id,
      title,
      platform: "zoom",
      status: "summarized",
      startedAt: start,
      endedAt: start + 600_000,
      summary,
      entries: lines.map(([speaker, text], i) => ({ id: `l${i}`, speaker, text, t: i * 4000 })),
    },
  });
  await app.session("POST", "/refresh", {});
  await app.waitFor(() => app.run("return document.querySelector('#setupWarn')?.hidden === false"), {
    what: "the start-up check",
  });
}

// Sends a key to a dialog of the program, as a person's keyboard does once the dialog has the focus:
// pressed and released on the keyboard itself (XTEST). A key sent to the dialog's window by id is
// pressed through one path and, once the press has closed the dialog, released through another that
// the X server never counts: the key then stays down and repeats into the main window for good (an
// Escape that closes every dialog the page opens from then on).
export async function keyTo(app, dialog, key) {
  await app.x("xdotool", "windowfocus", "--sync", dialog.id);
  await app.x("xdotool", "key", key);
}
